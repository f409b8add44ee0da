#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "io/message_text.h"

namespace aor {

namespace {

// The replacement files that exist now, for the signal handler. A slot is filled and then
// armed, and disarmed before it is emptied, so that the handler only ever reads complete
// paths; the handler does nothing but unlink, restore the default action and re-raise,
// which are async-signal-safe.
constexpr int kSignalSlots = 4;
constexpr std::size_t kSlotPathSize = PATH_MAX + 1;
struct SignalSlot {
  char path[kSlotPathSize];
  volatile std::sig_atomic_t armed;
};
SignalSlot gSignalSlots[kSignalSlots];

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPreviousActions[std::size(kCleanedSignals)];
int gArmedSlots = 0;

extern "C" void removeReplacementsAndReraise(int signal) {
  for (SignalSlot& slot : gSignalSlots) {
    if (slot.armed != 0) {
      unlink(slot.path);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void installHandlers() {
  for (std::size_t s = 0; s < std::size(kCleanedSignals); ++s) {
    struct sigaction action {};
    action.sa_handler = removeReplacementsAndReraise;
    sigemptyset(&action.sa_mask);
    for (const int other : kCleanedSignals) {
      sigaddset(&action.sa_mask, other);
    }
    sigaction(kCleanedSignals[s], nullptr, &gPreviousActions[s]);
    // A signal that the process ignores (nohup) stays ignored.
    if (gPreviousActions[s].sa_handler != SIG_IGN) {
      sigaction(kCleanedSignals[s], &action, nullptr);
    }
  }
}

void restoreHandlers() {
  for (std::size_t s = 0; s < std::size(kCleanedSignals); ++s) {
    sigaction(kCleanedSignals[s], &gPreviousActions[s], nullptr);
  }
}

// A slot for `path`, armed; -1 when all are taken or the path is too long (then the file
// is still removed on every ordinary failure, only not on a signal).
int armSignalSlot(const std::string& path) {
  if (path.size() >= kSlotPathSize) {
    return -1;
  }
  for (int s = 0; s < kSignalSlots; ++s) {
    SignalSlot& slot = gSignalSlots[s];
    if (slot.armed == 0) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (gArmedSlots++ == 0) {
        installHandlers();
      }
      slot.armed = 1;
      return s;
    }
  }
  return -1;
}

void disarmSignalSlot(int s) {
  if (s < 0) {
    return;
  }
  gSignalSlots[s].armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (--gArmedSlots == 0) {
    restoreHandlers();
  }
}

// The permission bits that an ordinary create gives: 0666 without the umask. The umask can
// only be read by setting it; this runs before any worker thread creates files.
mode_t createMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permission bits that a replacement takes over from the file it replaces. Set-user-ID
// and set-group-ID are dropped, as the system drops them when another process writes the
// file.
mode_t keptMode(const struct stat& replaced) {
  return static_cast<mode_t>(replaced.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX));
}

}  // namespace

namespace {

// Where `path` would be once its folders are resolved (symbolic links followed as far as
// they exist); empty when it cannot be told.
std::filesystem::path placeOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    return {};
  }
  std::filesystem::path place = std::filesystem::weakly_canonical(absolute, error);
  return error ? std::filesystem::path{} : place;
}

}  // namespace

std::optional<std::string> refuseOutput(const std::optional<std::string>& outputPath,
                                        std::initializer_list<RunInput> inputs) {
  if (!outputPath || *outputPath == "-") {
    return std::nullopt;
  }
  if (outputPath->empty()) {
    return describeIoFailure("create", *outputPath, ENOENT);
  }
  // Only a regular file is replaced; a device or a FIFO written in place destroys nothing
  // that the run reads. stat follows symbolic links, and a hard link shares the inode.
  struct stat output {};
  const bool exists = stat(outputPath->c_str(), &output) == 0;
  if (exists && !S_ISREG(output.st_mode)) {
    return std::nullopt;
  }
  if (!exists && errno != ENOENT) {
    return std::nullopt;  // left to open() to report
  }
  for (const RunInput& input : inputs) {
    if (!input.path || input.path->empty()) {
      continue;
    }
    bool same = false;
    if (exists) {
      struct stat inputStatus {};
      const bool known = *input.path == "-" ? fstat(STDIN_FILENO, &inputStatus) == 0
                                            : stat(input.path->c_str(), &inputStatus) == 0;
      same = known && inputStatus.st_dev == output.st_dev && inputStatus.st_ino == output.st_ino;
    } else if (*input.path != "-") {
      // A file yet to be made clashes only with another one yet to be made at its place (the
      // ranking and its metadata).
      const std::filesystem::path place = placeOf(*outputPath);
      same = !place.empty() && place == placeOf(*input.path);
    }
    if (same) {
      const std::string what = *input.path == "-" ? input.role + " (standard input)"
                                                  : input.role + " \"" + *input.path + "\"";
      return describeIoFailure("create", *outputPath, "it is the same file as " + what);
    }
  }
  return std::nullopt;
}

OutputFile::~OutputFile() {
  discard();
}

std::optional<std::string> OutputFile::open(const std::string& path,
                                            const std::string& displayName) {
  discard();
  displayName_ = displayName;
  // Such a name has no folder and file name to make a replacement from; the create refuses
  // it (ENOENT, EISDIR) or opens the directory it names, which it refuses as well.
  if (path.empty() || path.back() == '/') {
    return openInPlace(path);
  }
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) {
    // Nothing there yet: a new file. Any other failure is the ordinary create's to report.
    return errno == ENOENT ? openReplacement(path) : openInPlace(path);
  }
  if (S_ISREG(link.st_mode)) {
    return openReplacement(path);
  }
  struct stat target {};
  if (S_ISLNK(link.st_mode) && stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      return describeIoFailure("create", displayName_, errno);
    }
    return openReplacement(resolved);
  }
  // A device, a FIFO, a directory, or a link to one of them or to nothing.
  return openInPlace(path);
}

void OutputFile::openStandardOutput(const std::string& displayName) {
  discard();
  displayName_ = displayName;
  mode_ = Mode::kStandardOutput;
  file_ = stdout;
}

std::optional<std::string> OutputFile::openInPlace(const std::string& path) {
  errno = 0;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    return describeIoFailure("create", displayName_, errno);
  }
  mode_ = Mode::kInPlace;
  return std::nullopt;
}

std::optional<std::string> OutputFile::openReplacement(const std::string& target) {
  // An existing file that the process may not write is refused as the create would refuse
  // it, although the folder would let it be replaced.
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
    return describeIoFailure("create", displayName_, errno);
  }
  struct stat replaced {};
  const bool replacing = stat(target.c_str(), &replaced) == 0;
  // The name shows which output the file belongs to; mkstemp makes it unique and creates
  // it exclusively (O_EXCL), so concurrent runs never share one.
  std::string pattern = folderOf(target) + "/." + baseNameOf(target).substr(0, 200) + ".XXXXXX";
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) {
    return describeIoFailure("create", displayName_, errno);
  }
  signalSlot_ = armSignalSlot(pattern);
  replacementPath_ = pattern;
  targetPath_ = target;
  mode_ = Mode::kReplacement;
  // The owner first: changing it may clear permission bits that fchmod then sets. Only root
  // may give a file away; any other process's replacement is its own, as with an editor.
  const bool ownerKept =
      !replacing || geteuid() != 0 || fchown(descriptor, replaced.st_uid, replaced.st_gid) == 0;
  if (!ownerKept || fchmod(descriptor, replacing ? keptMode(replaced) : createMode()) != 0) {
    const int error = errno;
    close(descriptor);
    closeAndRemoveReplacement();
    return describeIoFailure("create", displayName_, error);
  }
  file_ = fdopen(descriptor, "w");
  if (file_ == nullptr) {
    const int error = errno;
    close(descriptor);
    closeAndRemoveReplacement();
    return describeIoFailure("create", displayName_, error);
  }
  return std::nullopt;
}

void OutputFile::closeAndRemoveReplacement() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  unlink(replacementPath_.c_str());
  disarmSignalSlot(signalSlot_);
  signalSlot_ = -1;
  replacementPath_.clear();
  targetPath_.clear();
  mode_ = Mode::kClosed;
}

std::optional<std::string> OutputFile::commit() {
  std::optional<std::string> failure;
  switch (mode_) {
    case Mode::kClosed:
      break;
    case Mode::kStandardOutput:
      errno = 0;
      if (std::fflush(file_) != 0) {
        failure = describeIoFailure("write", displayName_, errno);
      }
      file_ = nullptr;
      mode_ = Mode::kClosed;
      break;
    case Mode::kInPlace: {
      errno = 0;
      const bool closed = std::fclose(file_) == 0;
      file_ = nullptr;
      mode_ = Mode::kClosed;
      if (!closed) {
        failure = describeIoFailure("close", displayName_, errno);
      }
      break;
    }
    case Mode::kReplacement: {
      errno = 0;
      if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) {
        failure = describeIoFailure("write", displayName_, errno);
      } else {
        errno = 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) {
          failure = describeIoFailure("close", displayName_, errno);
        } else if (std::rename(replacementPath_.c_str(), targetPath_.c_str()) != 0) {
          failure = describeIoFailure("replace", displayName_, errno);
        } else {
          disarmSignalSlot(signalSlot_);
          signalSlot_ = -1;
          replacementPath_.clear();
          targetPath_.clear();
          mode_ = Mode::kClosed;
        }
      }
      if (failure) {
        closeAndRemoveReplacement();
      }
      break;
    }
  }
  return failure;
}

void OutputFile::discard() {
  switch (mode_) {
    case Mode::kClosed:
      break;
    case Mode::kStandardOutput:
      std::fflush(file_);
      file_ = nullptr;
      mode_ = Mode::kClosed;
      break;
    case Mode::kInPlace:
      std::fclose(file_);
      file_ = nullptr;
      mode_ = Mode::kClosed;
      break;
    case Mode::kReplacement:
      closeAndRemoveReplacement();
      break;
  }
}

}  // namespace aor
