// The choice among the compiled forms of a kernel, shared by the sketch's batch kernel and the
// pairs count. A table lists a kernel's forms best first, each with its name and whether this
// processor runs it; the automatic choice is the first that runs, a name forces its form, and a
// form that cannot run, or an unknown name, is refused, never replaced by another form.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace aor {

// The outcome of a request: the entry that runs, or a refusal naming the variable, the value
// and the available forms.
template <class Entry>
struct KernelSelection {
  const Entry* entry = nullptr;  // null exactly when refused
  bool forced = false;           // named by the request, not the automatic choice
  std::string refusal;
};

// `request` is a name of `table`, or "auto" or empty for the first available entry. `variable`
// is the environment variable that carries requests and `kind` the kernel's name in the
// refusals ("sketch": "no sketch kernel of that name").
template <class Entry>
KernelSelection<Entry> selectKernelForm(std::span<const Entry> table, std::string_view request,
                                        std::string_view variable, std::string_view kind) {
  const auto refusal = [&](const std::string& reason) {
    std::string names;
    for (const Entry& entry : table) {
      if (entry.available()) {
        names += names.empty() ? "" : ", ";
        names += entry.name;
      }
    }
    return std::string(variable) + "=" + std::string(request) + ": " + reason +
           "; available: " + (names.empty() ? std::string("none") : names) + " (or auto)";
  };
  KernelSelection<Entry> selection;
  if (request.empty() || request == "auto") {
    for (const Entry& entry : table) {
      if (entry.available()) {
        selection.entry = &entry;
        return selection;
      }
    }
    selection.refusal = refusal("no " + std::string(kind) + " kernel runs on this processor");
    return selection;
  }
  for (const Entry& entry : table) {
    if (request == entry.name) {
      if (!entry.available()) {
        selection.refusal =
            refusal("this processor cannot run the " + std::string(request) + " kernel");
        return selection;
      }
      selection.entry = &entry;
      selection.forced = true;
      return selection;
    }
  }
  selection.refusal = refusal("no " + std::string(kind) + " kernel of that name");
  return selection;
}

// The refusal of a selection, if it is refused.
template <class Entry>
std::optional<std::string> refusalOf(const KernelSelection<Entry>& selection) {
  if (selection.entry == nullptr) {
    return selection.refusal;
  }
  return std::nullopt;
}

// "KIND kernel: NAME (automatic choice)" or "... (forced by VARIABLE)"; the refusal if the
// selection is refused.
template <class Entry>
std::string describeSelection(const KernelSelection<Entry>& selection, std::string_view kind,
                              std::string_view variable) {
  if (selection.entry == nullptr) {
    return selection.refusal;
  }
  return std::string(kind) + " kernel: " + selection.entry->name +
         (selection.forced ? " (forced by " + std::string(variable) + ")"
                           : std::string(" (automatic choice)"));
}

// Whether the entry of `path` in `table` runs here; `automatic` (the process's choice) always
// does.
template <class Entry, class Path>
bool pathRunsHere(std::span<const Entry> table, Path path, Path automatic) {
  if (path == automatic) {
    return true;
  }
  for (const Entry& entry : table) {
    if (entry.path == path) {
      return entry.available();
    }
  }
  return false;
}

// The entry a selection chose; std::invalid_argument with the refusal if it is refused.
template <class Entry>
const Entry& chosenEntry(const KernelSelection<Entry>& selection) {
  if (selection.entry == nullptr) {
    throw std::invalid_argument(selection.refusal);
  }
  return *selection.entry;
}

}  // namespace aor
