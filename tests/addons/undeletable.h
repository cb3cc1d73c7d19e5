#pragma once
// A file whose folder cannot be deleted, for the tests of the local AI files' removal: made
// immutable when the tests run as root (who may delete anything else), its folder read-only
// otherwise; undone by the destructor.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_env.h"

namespace testsupport {

class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& file) : file_(file) {
    testsupport::write_file(file_, "stuck");
    if (::geteuid() == 0) {
      immutable_ = set_immutable(true);
    } else {
      std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
      read_only_ = true;
    }
  }
  ~Undeletable() {
    if (immutable_) set_immutable(false);
    if (read_only_)
      std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all);
  }
  bool works() const { return immutable_ || read_only_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  std::filesystem::path file_;
  bool immutable_ = false;
  bool read_only_ = false;
};

}  // namespace testsupport
