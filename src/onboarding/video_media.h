#pragma once
// Where the guide's demonstration videos come from: the service's record of a video (its
// manifest: where it can be streamed, and whether a shipped copy may stand in for it) and the
// download of a streamed video into a folder of the user's own, reused by later runs.
//
// The download folder is $XDG_CACHE_HOME/Quorlan/onboarding (else ~/.cache/Quorlan/onboarding),
// created private to the user (mode 0700). A video's file is named "qz_onboarding_", the first
// 20 hexadecimal digits of the SHA-1 of its address, and the extension of the video's own name;
// it is written as that name plus ".part", opened exclusively and never through a link, then
// renamed into place in one step. A file there is reused only when it is a plain, non-empty
// file of the user's own.
//
// The caches of one guide window sit behind one mutex: the preview workers read and fill them
// as well as the user-interface thread. At most one download of an address runs at a time; a
// second caller for the same address waits for the first and takes its file.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace onboarding {

inline constexpr double MANIFEST_CONNECT_S = 3.05;
inline constexpr double MANIFEST_READ_S = 8.0;
inline constexpr double VIDEO_CONNECT_S = 5.0;
inline constexpr double VIDEO_READ_S = 45.0;
inline constexpr std::size_t VIDEO_WRITE_BLOCK = 262144;
inline constexpr const char* VIDEO_FILE_PREFIX = "qz_onboarding_";

// The manifests and downloads of one guide window. Shared with the workers that outlive it.
struct VideoCaches {
  std::mutex mutex;
  std::condition_variable downloads_changed;
  std::map<std::string, nlohmann::ordered_json> manifests;  // file name -> the service's record
  std::map<std::string, std::filesystem::path> downloads;   // address -> local file
  std::set<std::string> downloading;                        // addresses being downloaded now
  // The download folder; empty means onboarding_download_folder().
  std::filesystem::path folder;

  // Forgets the manifest of `file_name` (a Retry asks the service again).
  void drop_manifest(const std::string& file_name);
};

// Whether `url` (trimmed) is an address with the http or https scheme, in any case.
bool is_http_address(const std::string& url);

// The per-user download folder, made private (0700) when it is missing; nothing when it cannot
// be made or is not a plain folder of the user's own.
std::optional<std::filesystem::path> onboarding_download_folder();

// The file name of the download of `url` for the video `file_name`.
std::string onboarding_video_file_name(const std::string& url, const std::string& file_name);

// Asks the service for the record of `file_name`: POST /onboarding/media with the token and the
// trimmed name, (3.05, 8). Only a 200 whose body is a JSON object counts; it is cached for the
// name. Nothing (and no request) for an empty name, without a token or without a base address.
// Any thread.
std::optional<nlohmann::ordered_json> _fetch_onboarding_cloud_media(VideoCaches& caches,
                                                                    const std::string& file_name);

// The local file of the video at `url`: the cached one while it exists, else an earlier run's
// non-empty file, else a streamed GET (5, 45) written in 256 KiB blocks, 200 only. Nothing for
// an address that is not http or https and on any failure. Any thread but the user interface's.
std::optional<std::filesystem::path> _materialize_onboarding_remote_video(
    VideoCaches& caches, const std::string& url, const std::string& file_name);

}  // namespace onboarding
