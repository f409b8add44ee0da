// Output files that are replaced only once complete.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace aor {

// The output of a run. A regular file (or a path that does not exist yet) is written as a
// new file beside it, created exclusively in the target's folder, and renamed over the
// target only when everything was written, flushed and synced: until then, and after any
// failure, the target keeps its earlier content, and a failed or interrupted run leaves no
// new file behind. A symbolic link to a regular file has the file it points to replaced,
// not the link. A target that exists and is not a regular file (a device such as /dev/null
// or /dev/full, a FIFO, a directory) is opened in place, as an ordinary create would: it is
// never renamed over. Standard output is written as a stream.
//
// While a replacement file exists, SIGINT, SIGTERM and SIGHUP (unless ignored) remove it
// before they end the process; SIGKILL cannot be handled and leaves it behind.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discard() unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares the output to `path`; `displayName` names it in messages. On failure a
  // message `cannot create "NAME": REASON`, and nothing was created.
  std::optional<std::string> open(const std::string& path, const std::string& displayName);
  void openStandardOutput(const std::string& displayName);

  // Where the writer writes; null before open().
  std::FILE* stream() const { return file_; }
  const std::string& displayName() const { return displayName_; }
  // The new file while one exists (tests); empty otherwise.
  const std::string& replacementPath() const { return replacementPath_; }

  // Ends the output: flushes and closes it and, for a replacement, syncs it and renames it
  // over the target. On failure a message (`cannot write`, `cannot close` or `cannot
  // replace` the display name, with the reason); a replacement is removed then.
  std::optional<std::string> commit();

  // Drops the output after a failure: a replacement is closed and removed, so the target
  // keeps its earlier content (a target written in place keeps what was written).
  void discard();

 private:
  enum class Mode { kClosed, kStandardOutput, kInPlace, kReplacement };

  std::optional<std::string> openInPlace(const std::string& path);
  std::optional<std::string> openReplacement(const std::string& target);
  void closeAndRemoveReplacement();

  Mode mode_ = Mode::kClosed;
  std::FILE* file_ = nullptr;
  std::string displayName_;
  std::string targetPath_;       // kReplacement: the file that the new one replaces
  std::string replacementPath_;  // kReplacement: the new file
  int signalSlot_ = -1;          // kReplacement: the entry that the signal handler removes
};

}  // namespace aor
