#pragma once
// The setup of the local AI engine: one background worker at a time downloads llama.cpp's
// release archive for this system, unpacks `llama-server` and its shared libraries into the
// engine folder, downloads the GGUF model and starts the local server (server.h). Its progress
// lives in one setup state record, read as a copy through _get_state.
//
// Downloaded code is never run unchecked: every engine archive, CUDA runtime archive and model
// file is checked against a SHA-256 before it is unpacked or takes the model's name. The digest
// comes from the manifest in the resource folder (`local_llm_release.json`) when it names the
// file, else from what the publisher states over TLS (the release API's `digest` of the asset,
// the model host's `X-Linked-Etag`). A file without a digest is never downloaded.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace addons::local_llm {

using json = nlohmann::ordered_json;

// ---- constants ----
inline constexpr const char* LLAMA_CPP_FALLBACK_TAG = "b4651";
inline constexpr const char* MODEL_PATH_ON_HOST =
    "/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/qwen2.5-7b-instruct-q3_k_m.gguf";
inline constexpr std::uint64_t MODEL_MIN_SIZE = 2'500'000'000ULL;  // `_MODEL_MIN_SIZE`
inline constexpr const char* MODEL_SIZE_HINT = "~3.5 GB";
inline constexpr const char* RELEASE_ACCOUNTS_KEY = "local_llm_release_accounts";
// The engine project's current organisation account, then its former owner account.
inline const std::vector<std::string> DEFAULT_RELEASE_ACCOUNTS = {"ggml-org", "ggerganov"};
inline constexpr const char* RELEASE_MANIFEST_FILE = "local_llm_release.json";

// ---- the setup state ----
inline constexpr const char* STATUS_IDLE = "idle";
inline constexpr const char* STATUS_CHECKING = "checking";
inline constexpr const char* STATUS_DOWNLOADING_ENGINE = "downloading_engine";
inline constexpr const char* STATUS_INSTALLING_ENGINE = "installing_engine";
inline constexpr const char* STATUS_DOWNLOADING_MODEL = "downloading_model";
inline constexpr const char* STATUS_STARTING = "starting";
inline constexpr const char* STATUS_READY = "ready";
inline constexpr const char* STATUS_ERROR = "error";

struct SetupState {
  std::string status = STATUS_IDLE;
  double pull_progress = 0.0;  // 0.0 .. 1.0
  std::string message;         // the line the panel shows
  std::string error_msg;       // failure text of a download step
  bool operator==(const SetupState&) const = default;
};
// The fields to overwrite; the others stay.
struct StateUpdate {
  std::optional<std::string> status;
  std::optional<double> pull_progress;
  std::optional<std::string> message;
  std::optional<std::string> error_msg;
};

void _set_state(const StateUpdate& fields);
// A copy taken under the state's lock.
SetupState _get_state();
// checking, downloading_engine, installing_engine, downloading_model, starting.
bool is_busy_status(const std::string& status);

// Set by switching the add-on off, the panel's Cancel and the quit path; cleared when a worker
// is started; read by the worker between steps and before every block of a download.
std::atomic<bool>& _cancel_requested();

// Starts the worker unless the setup is busy or ready or a worker is still alive (one locked
// step, so at most one worker ever runs). Returns at once.
void _start_background_check();
// Whether a setup worker is running.
bool setup_worker_alive();

// ---- the release ----
// One row of the asset table: the GPU it serves ("nvidia" or "other"), the main archive's
// pattern ("{tag}" stands for the tag; the asset is "llama-" and the pattern) and the CUDA
// runtime archive's name, empty when the row has none.
struct AssetRow {
  std::string gpu;
  std::string pattern;
  std::string cuda_runtime;
};
// The table of this system, rows in order of preference: the Linux build of llama-server for
// both kinds of GPU.
const std::vector<AssetRow>& DEFAULT_ASSET_TABLE();

struct EngineRelease {
  std::string main_url;
  std::string main_digest;  // lower-case hex SHA-256
  std::optional<std::string> cuda_url;
  std::string cuda_digest;
};
// The main archive (and CUDA runtime) of the first tag and row that has a digest and exists.
std::optional<EngineRelease> _get_engine_zip_url();
// The release accounts: the setting's list of names when it holds one, else the defaults.
std::vector<std::string> release_accounts();
// https://<model host>/<the model's path>.
std::string MODEL_URL();

class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Streams the address into `destination` in 64 KiB blocks with progress from `progress_start`
// to `progress_end` (when the size is known) and returns the content's SHA-256 (lower-case
// hex). Fails with the text "cancelled" once a cancellation is seen.
std::string _download_file(const std::string& url, const std::filesystem::path& destination,
                           double progress_start, double progress_end);
// Unpacks the program and its libraries (exact names: "llama-server", "*.so", "*.so.*") from a
// ZIP or gzip'd tar archive flat into the engine folder; nothing else is written, no entry
// becomes a link and nothing lands outside the folder.
void _extract_engine_zip(const std::filesystem::path& archive_path);

// ---- toasts ----
// `_root_after`: the user-interface scheduler the settings panel registers when it is first
// drawn; until then every toast of the setup is dropped.
using RootAfter = std::function<void(int ms, std::function<void()> fn)>;
void set_root_after(RootAfter root_after);
// kind "success", "error" or "info" (anything else counts as info).
void _fire_toast(const std::string& text, const std::string& kind);

namespace testing {
// The model's minimum size (0 restores MODEL_MIN_SIZE).
void set_model_min_size(std::uint64_t bytes);
// The asset table (an empty list restores the default one).
void set_asset_table(std::vector<AssetRow> table);
// The manifest in place of the resource folder's (nullopt restores the file).
void set_manifest(std::optional<json> manifest);
// The download's connect and read limit (0 restores 600 s).
void set_download_timeout(double seconds);
// What a posted toast does (empty restores the toast module).
void set_toast_presenter(std::function<void(const std::string& kind, const std::string& text)>);
// Called with the state after every change (on the thread that changed it).
void set_state_observer(std::function<void(const SetupState&)> observer);
// Waits until no setup worker runs; false when one still runs after `timeout_ms`.
bool wait_for_worker(int timeout_ms);
// The state as at start, no cancellation, no `_root_after`.
void reset();
}  // namespace testing

}  // namespace addons::local_llm
