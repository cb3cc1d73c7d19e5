#pragma once
// The local inference server of the local AI engine: llama.cpp's `llama-server` run as a child
// process that serves one GGUF model on the loopback interface.
//
// This module owns the local AI folder and its paths, the NVIDIA GPU test, the URL rule every
// network call of the engine goes through, the health probe, the launch arguments and the hash
// file that records them, the server's log, the start with its retry and readiness wait, the
// stop, and the hygiene of stray servers.
//
// Only servers this program launched are ever counted, adopted or stopped: each launch is noted
// in the local AI folder's `server.pids` (pid and start time), and a noted process counts as
// ours while it is still the same process and still runs our engine file. A healthy answer on
// the server's port counts only when one of those servers holds the listening socket.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace addons::local_llm {

// ---- constants ----
inline constexpr const char* SERVER_HOST = "127.0.0.1";
inline constexpr int SERVER_PORT = 18765;
inline constexpr const char* MODEL_FILENAME = "qwen2.5-7b-instruct-q3_k_m.gguf";
// The engine's program and the library whose presence marks a CUDA build.
inline constexpr const char* SERVER_EXE_NAME = "llama-server";
inline constexpr const char* CUDA_MARKER_LIBRARY = "libggml-cuda.so";
inline constexpr unsigned NVIDIA_PCI_VENDOR = 0x10de;
inline constexpr int CUDA_GPU_LAYERS = 99;
// Every request of the engine names the program so.
inline constexpr const char* ENGINE_USER_AGENT = "Quorlan/1.0";

// The base address of the local server: http, SERVER_HOST and the server's port.
std::string SERVER_BASE();
// The port the server listens on (SERVER_PORT unless a test moved it).
int server_port();

// ---- the download hosts (settings; not first-run keys) ----
// Each is the network location of the host: its name, optionally followed by ":port".
inline constexpr const char* RELEASE_HOST_KEY = "local_llm_release_host";
inline constexpr const char* MODEL_HOST_KEY = "local_llm_model_host";
inline constexpr const char* RELEASE_API_HOST_KEY = "local_llm_release_api_host";
inline constexpr const char* DEFAULT_RELEASE_HOST = "github.com";
inline constexpr const char* DEFAULT_MODEL_HOST = "huggingface.co";
inline constexpr const char* DEFAULT_RELEASE_API_HOST = "api.github.com";
// The setting's value when it is a non-empty text, else the default.
std::string release_host();
std::string model_host();
std::string release_api_host();

// ---- the local AI folder ----
std::filesystem::path _llm_base_dir();  // <local data folder>/llm
std::filesystem::path _engine_dir();    // engine/
std::filesystem::path _model_dir();     // models/
std::filesystem::path _server_exe();    // engine/llama-server
std::filesystem::path _model_path();    // models/<MODEL_FILENAME>
std::filesystem::path _server_log_path();
std::filesystem::path _server_args_hash_path();
std::filesystem::path _server_pids_path();  // the servers this program launched

// ---- GPU ----
// An NVIDIA display controller on the PCI bus, else `nvidia-smi -L` exiting with 0 within 5 s.
// Nothing is cached; callers run it on workers.
bool _has_nvidia_gpu();
bool _engine_has_cuda();
// CUDA_GPU_LAYERS for a CUDA engine on an NVIDIA GPU, else 0.
int _gpu_layers();

// ---- URL rule ----
class UrlValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The URL checked (first failure raises its message) and rebuilt from the lower-case scheme,
// the network location as it is, the path ("/" when empty) and the query; the fragment goes.
std::string _sanitize_http_url(std::string_view url,
                               const std::vector<std::string>& allowed_schemes = {"http", "https"},
                               bool allow_loopback = true,
                               const std::optional<std::vector<std::string>>& allowed_hosts = {});
std::string _safe_local_server_url(std::string_view path);
std::string _safe_backend_api_url(std::string_view base_url, std::string_view path);
// https only, no loopback, and the host is the release host or the model host.
std::string _safe_remote_download_url(std::string_view url);
// The same rule for the release host's API, whose host is the third setting.
std::string _safe_release_api_url(std::string_view url);

// ---- the server ----
// Whether the socket listening on the server's port belongs to a server this program launched
// (found through the kernel's table of sockets). Every request to the server asks this first.
bool _server_listener_is_ours();
// GET /health within 2 s answered 200 by a server of ours.
bool _server_is_ready();
std::vector<std::string> _build_launch_args();
// MD5 of the arguments joined with single blanks: the first 16 lower-case hex digits.
std::string _compute_server_args_hash(const std::vector<std::string>& args);
// Changed when the hash file is missing or holds another hash; unchanged when it can't be read.
bool _server_args_changed(const std::vector<std::string>& args);
void _save_server_args_hash(const std::vector<std::string>& args);
// The end of the server log (at most `max_chars` characters) on one line.
std::string _read_server_log_tail(std::size_t max_chars = 500);

// ---- hygiene: the servers this program launched ----
int _count_server_processes();
void _kill_all_server_processes();
// Ends them all when more than one runs.
void _reap_duplicate_server_processes();

// Launches the server (or adopts a healthy one with unchanged arguments) and waits until it is
// healthy. Setup worker only.
bool _start_server();
// Stops the process this program launched (terminate, 5 s, kill), then every server of ours.
// Any thread.
void _stop_server();
// The stop with every failure swallowed (the quit path).
void _cleanup_server_at_exit();
// The text of the last refused or failed launch; empty after a launch that started or an
// adoption.
std::string _last_launch_error();
// Whether the process this program launched last has ended (false when there is none).
bool _server_proc_exited();

namespace testing {
// Replaces the start's waits (2 s after a launch, 2 s between readiness probes, the stop's 5 s
// are the platform's); empty restores real sleeping.
void set_sleep(std::function<void(std::chrono::milliseconds)> sleep);
// Moves the server's port (0 restores SERVER_PORT).
void set_server_port(int port);
// Forgets the process handle and the launch error.
void reset_server();
}  // namespace testing

// The start's waits, through testing::set_sleep.
void engine_sleep(std::chrono::milliseconds duration);

}  // namespace addons::local_llm
