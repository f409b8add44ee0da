// Output files that are replaced only once complete.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

namespace aor {

// A file that a run reads, as the refusals name it: `role` is how the run knows it ("the
// input", "the labels file"). No path: the run does not read one. The path "-" is standard
// input.
struct RunInput {
  std::optional<std::string> path;
  std::string role;
};

// The refusal of an output that no run could write rightly, found before any work: an empty
// path, which names no file (`cannot create "": No such file or directory`, as an ordinary
// create reports it), and a regular file that is one of `inputs` by device and inode, under
// the same name, through a symbolic link or as a hard link (`cannot create "OUT": it is the
// same file as ROLE "IN"`, or ROLE (standard input)), which the ranking would replace. Standard
// input counts when it is redirected from a regular file. An output that does not exist yet is
// refused when one of `inputs` names the same place once the folders are resolved (another
// output of the run, yet to be made too). This is the one rule for every output of a run (the
// ranking and its metadata). No output path and "-" are standard output, never refused; a path
// that cannot be examined is left to open() to report.
std::optional<std::string> refuseOutput(const std::optional<std::string>& outputPath,
                                        std::initializer_list<RunInput> inputs);

// The output of a run. A regular file (or a path that does not exist yet) is written as a
// new file beside it, created exclusively in the target's folder, and renamed over the
// target only when everything was written, flushed and synced: until then, and after any
// failure, the target keeps its earlier content, and a failed or interrupted run leaves no
// new file behind. A file that is replaced keeps its permission bits (without set-user-ID
// and set-group-ID) and, when the process runs as root, its owner and group, as an editor
// keeps them; a new file has 0666 without the umask, as an ordinary create gives it. A symbolic
// link to a regular file has the file it points to replaced, not the link. A target that exists and
// is not a regular file (a device such as /dev/null or /dev/full, a FIFO, a directory) is opened in
// place, as an ordinary create would: it is never renamed over. Standard output is written as a
// stream.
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
  // message `cannot create "NAME": REASON`, and nothing was created. An empty path and one
  // that ends with '/' are created in place, so that the system refuses them as it refuses
  // any create of such a name.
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
