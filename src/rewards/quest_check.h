#pragma once
// The check after each successful enhancement: while the Rewards programme is on and someone
// is signed in, a worker asks the service for the quest list and hands it to the registry,
// which reports quest ids it has not seen before with the quest toast. The enhancement driver
// reaches it through its after-success hook, which the composition root connects.
//
// User-interface thread (the fetch runs on a worker; the toast comes back to this thread).

namespace rewards {

inline constexpr double QUEST_CHECK_CONNECT_S = 2.0;
inline constexpr double QUEST_CHECK_READ_S = 8.0;

void _check_quests_after_enhance();

}  // namespace rewards
