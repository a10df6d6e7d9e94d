#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pagetemplate/escape/contextual_escaper.hpp"
#include "pagetemplate/exec/value.hpp"
#include "pagetemplate/syntax/node.hpp"
#include "text/error.hpp"
#include "text/read_mostly_lock.hpp"

namespace vellum::pagetemplate {

/// One template of a set by name.
struct NamedTemplate {
  /// Moves at most once, on the template's first execution, from kNotYetEscaped to
  /// kEscaped or kFailed, and never back.
  enum class EscapeState { kNotYetEscaped, kEscaped, kFailed };

  std::string name;
  std::unique_ptr<Tree> body;  // null once escaping failed
  EscapeState escape_state = EscapeState::kNotYetEscaped;
  Error escape_error;    // when kFailed: returned by every later execution
  bool is_copy = false;  // a copy made by the escaper for another context: not executable by name
};

class TemplateSet;

struct LoadResult {
  /// What stopped loading, so that start-up can tell the user what to mend.
  enum class Failure { kNone, kNoMatch, kUnreadable, kParse };

  std::unique_ptr<TemplateSet> set;  // null on failure
  Error error;
  Failure failure = Failure::kNone;

  /// With LoadMode::kEveryFile, the failures of the files after the one in `error`.
  struct Later {
    Failure failure;
    Error error;
  };
  std::vector<Later> later;
};

/// Whether loading stops at the first file that fails (as start-up does) or goes on to
/// report every file that fails (as a site check does); either way a failure leaves no set.
enum class LoadMode { kStopAtFirst, kEveryFile };

/// The templates loaded from the content files, merged by name. Loaded once; afterwards
/// only each template's escape state changes (once), and the escaper's copies are added.
class TemplateSet {
 public:
  TemplateSet() = default;
  TemplateSet(const TemplateSet&) = delete;
  TemplateSet& operator=(const TemplateSet&) = delete;

  /// Reads every file of the pattern's directory whose name matches the part after the
  /// last "/" (as "*.html"), in byte order of the names, parses each and merges their
  /// templates: a non-empty body replaces an earlier one of the same name, an empty one
  /// (white space and comments) never does. Errors: "pagetemplate: pattern matches no
  /// files: `views/*.html`", "open <path>: <reason>", "read <path>: <reason>", and the
  /// first parse error.
  static LoadResult LoadMatching(std::string_view pattern, LoadMode mode = LoadMode::kStopAtFirst);

  /// Adds the templates of one file's text, as LoadMatching does for each file.
  Error AddFile(std::string_view file_name, std::string_view text);

  /// Executes the template `name` with `data` as dot, appending the output to `out`. The
  /// first execution of a name runs the contextual escaper over it under the set's lock;
  /// its failure is kept and returned by every later call. Safe from many threads at once;
  /// execution itself runs outside the set's lock. A missing name fails with
  /// "pagetemplate: \"name\" is undefined".
  Error ExecuteNamed(std::string& out, std::string_view name, const Value& data);

  /// The base name of the first file loaded.
  const std::string& name() const { return name_; }

  /// The body of `name` as loaded (or as escaped), or null; for inspection and tests, not
  /// for use while executions run.
  const Tree* Find(std::string_view name) const;

 private:
  Error Escape(std::string_view name);
  // Points every template call in `body` and in the bodies it calls at the table slot of its
  // target; bodies done before are skipped. Called with mu_ held, before `body` first runs.
  void ResolveCalls(const Tree* body);
  // Looks up a call target; the caller holds table_mu_ (shared).
  const Tree* LookupForCall(std::string_view name) const;

  std::string name_;
  // Guards entries_ (their escape states), executed_ and the escaping pass. Lookups of a name
  // that is already escaped only read, so they share it; anything that changes a state or
  // escapes takes it alone.
  std::shared_mutex mu_;
  // Guards the bodies and the table's shape against template calls of running executions: an
  // execution holds the shared side from start to end; adding copies and dropping a failed
  // body take the exclusive side (while also holding mu_). Every page request takes the
  // shared side, on every core at once.
  mutable text::ReadMostlyLock table_mu_;
  std::map<std::string, NamedTemplate, std::less<>> entries_;
  // The contexts that earlier escaping runs settled for each body, so that a later run for
  // another name never scans (and never edits) a body that executions may be reading.
  EscapeMemo escape_memo_;
  std::vector<std::unique_ptr<Tree>> dropped_;  // failed bodies, kept for calls in flight
  std::unordered_set<const Tree*> resolved_;    // bodies whose calls ResolveCalls has done
  // The entry that ExecuteNamed last found escaped (never a copy), read without mu_.
  std::atomic<const NamedTemplate*> last_escaped_{nullptr};
  bool executed_ = false;
};

}  // namespace vellum::pagetemplate
