/*
 * Loads template files into one table by name and executes them, escaping a name at its first
 * execution. LoadMatching picks the files and feeds them to AddFile, which parses and merges;
 * ExecuteNamed finds a body, runs Escape and ResolveCalls on it when it is new, and hands it to
 * Execute. mu_ orders state changes and the escaping pass, while table_mu_ protects what running
 * executions read; where both are held, mu_ is taken first. The first execution that takes mu_
 * alone sets executed_, and AddFile refuses files from then on.
 */
#include "pagetemplate/template_set.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pagetemplate/escape/contextual_escaper.hpp"
#include "pagetemplate/exec/executor.hpp"
#include "pagetemplate/syntax/parser.hpp"
#include "text/quote.hpp"
#include "text/system_error.hpp"
#include "text/utf8.hpp"

namespace vellum::pagetemplate {
namespace {

constexpr std::string_view kEngineTag = "pagetemplate: ";

// A file name pattern: "*" is any run of characters, "?" any one character, "\" quotes the
// next byte; a name never holds "/", so neither wildcard has to stop at one.
bool MatchName(std::string_view pattern, std::string_view name) {
  // Only the last "*" is ever retried, so no recursion is needed. With "*.html" and "a.b.html",
  // the "." after the star first matches at byte 1, "h" then fails against "b", and the star grows
  // until the "." at byte 3 leads to a full match.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // pattern position after the last "*"
  std::size_t star_n = 0;                     // name position that "*" matched up to
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_n = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      // "?" takes a whole UTF-8 character, so it may step over several bytes; a literal and a
      // growing "*" move byte by byte.
      n += text::DecodeRune(name.substr(n)).width;
      continue;
    }
    if (p < pattern.size()) {
      std::size_t q = p;
      // A backslash that ends the pattern has nothing to quote and is compared as itself.
      if (pattern[q] == '\\' && q + 1 < pattern.size()) ++q;
      if (pattern[q] == name[n]) {
        p = q + 1;
        ++n;
        continue;
      }
    }
    // On a mismatch the last "*" takes one byte more and matching restarts just after it; without
    // a star there is nothing to retry.
    if (star == std::string_view::npos) return false;
    p = star;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the name used up, leftover stars match nothing, so "a*" takes "a" but "a?" does not.
  return p == pattern.size();
}

Error ReadWholeFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Message("open " + path + ": " + text::SystemErrorText(errno));
  struct stat st {};
  // The size only saves reallocations. The loop reads until end of file, so a size of 0 or a file
  // that grows meanwhile does no harm.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the reason is saved before it.
      const int err = errno;
      ::close(fd);
      return Error::Message("read " + path + ": " + text::SystemErrorText(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

// The entry names of `dir`, or none when it cannot be opened; a listing error ends the
// list with the names read so far.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied, since the next readdir may reuse the entry it points into.
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

LoadResult TemplateSet::LoadMatching(std::string_view pattern, LoadMode mode) {
  const std::size_t slash = pattern.rfind('/');
  const std::string dir =
      slash == std::string_view::npos ? "." : std::string(pattern.substr(0, slash));
  const std::string prefix =
      slash == std::string_view::npos ? std::string() : std::string(pattern.substr(0, slash + 1));
  const std::string_view name_pattern =
      slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);

  std::vector<std::string> names = ListNames(dir.empty() ? "/" : dir);
  // readdir promises no order, yet order decides which body of a name wins and which file names
  // the set.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const auto& n : names) {
    if (MatchName(name_pattern, n)) paths.push_back(prefix + n);
  }
  LoadResult r;
  // A directory that cannot be opened ends here too, since ListNames then returns no names.
  if (paths.empty()) {
    r.error = Error::Message(std::string(kEngineTag) +
                             "pattern matches no files: " + text::QuoteBackquoted(pattern));
    r.failure = LoadResult::Failure::kNoMatch;
    return r;
  }
  auto set = std::make_unique<TemplateSet>();
  // Keeps the first failure in r.error and queues the others in r.later, in file order.
  const auto fail = [&r](LoadResult::Failure failure, Error err) {
    if (r.error) {
      r.later.push_back({failure, std::move(err)});
    } else {
      r.error = std::move(err);
      r.failure = failure;
    }
  };
  for (const auto& path : paths) {
    if (r.error && mode == LoadMode::kStopAtFirst) return r;
    std::string text;
    if (Error err = ReadWholeFile(path, text)) {
      fail(LoadResult::Failure::kUnreadable, std::move(err));
      continue;
    }
    const std::size_t base = path.rfind('/');
    const std::string_view file_name = base == std::string::npos
                                           ? std::string_view(path)
                                           : std::string_view(path).substr(base + 1);
    if (Error err = set->AddFile(file_name, text)) {
      fail(LoadResult::Failure::kParse, std::move(err));
    }
  }
  // The set is handed over only when no file failed; otherwise it is destroyed on return.
  if (!r.error) r.set = std::move(set);
  return r;
}

Error TemplateSet::AddFile(std::string_view file_name, std::string_view text) {
  std::lock_guard lock(mu_);
  if (executed_) {
    return Error::Message(std::string(kEngineTag) + "cannot add " + text::Quote(file_name) +
                          " after the set has executed");
  }
  if (name_.empty()) name_ = std::string(file_name);
  ParseResult parsed = Parse(file_name, text);
  // Returning before the merge keeps a file that fails to parse from adding some of its templates.
  if (parsed.error) return parsed.error;
  for (auto& [name, tree] : parsed.trees) {
    auto it = entries_.find(name);
    // An empty body is skipped only when the name is taken; the first body of a name is stored
    // even if empty.
    if (it != entries_.end() && IsEmptyBody(tree.root.get())) continue;
    NamedTemplate entry;
    entry.name = name;
    entry.body = std::make_unique<Tree>(std::move(tree));
    entries_.insert_or_assign(name, std::move(entry));
  }
  return {};
}

const Tree* TemplateSet::Find(std::string_view name) const {
  std::shared_lock lock(table_mu_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.body.get();
}

// Takes no lock, because ExecuteNamed already holds table_mu_ when Execute calls back here.
const Tree* TemplateSet::LookupForCall(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.body.get();
}

// The one place where the contextual escaper runs; called with mu_ held.
Error TemplateSet::Escape(std::string_view name) {
  const FindTree find = [this](std::string_view n) -> Tree* {
    auto it = entries_.find(n);
    return it == entries_.end() ? nullptr : it->second.body.get();
  };
  // Executions of other names may be reading the table meanwhile, so each copy goes in under the
  // exclusive side. It is marked escaped and is_copy, which lets template calls reach it but not
  // ExecuteNamed.
  const AddTree add = [this](Tree tree) {
    std::unique_lock table(table_mu_);
    NamedTemplate entry;
    entry.name = tree.name;
    entry.is_copy = true;
    entry.escape_state = NamedTemplate::EscapeState::kEscaped;
    // The key is copied out first, since the next line moves the tree away.
    std::string key = tree.name;
    entry.body = std::make_unique<Tree>(std::move(tree));
    entries_.insert_or_assign(std::move(key), std::move(entry));
  };
  return EscapeTemplates(name, find, add, escape_memo_);
}

void TemplateSet::ResolveCalls(const Tree* body) {
  // Call chains and nesting may be deep: both are walked with lists of their own, not by
  // recursion.
  std::vector<const Tree*> bodies;
  // A body is marked when queued, not when finished, so templates that call each other in a circle
  // are walked once.
  if (body != nullptr && resolved_.insert(body).second) bodies.push_back(body);
  std::vector<ListNode*> lists;
  while (!bodies.empty()) {
    const Tree* tree = bodies.back();
    bodies.pop_back();
    if (tree->root) lists.push_back(tree->root.get());
    while (!lists.empty()) {
      ListNode* list = lists.back();
      lists.pop_back();
      for (NodePtr& n : list->nodes) {
        switch (n->type) {
          case NodeType::kList:
            lists.push_back(&n->As<ListNode>());
            break;
          case NodeType::kIf:
          case NodeType::kWith:
          case NodeType::kRange: {
            const auto& b = static_cast<const BranchNode&>(*n);
            if (b.list) lists.push_back(b.list.get());
            if (b.else_list) lists.push_back(b.else_list.get());
            break;
          }
          case NodeType::kTemplate: {
            auto& call = n->As<TemplateNode>();
            auto it = entries_.find(call.name);
            if (it == entries_.end()) break;
            // The call keeps the address of the slot, not of the tree. Map nodes stay put when
            // others are added, and a body dropped later shows as null through the slot.
            call.target = &it->second.body;
            const Tree* callee = it->second.body.get();
            if (callee != nullptr && resolved_.insert(callee).second) bodies.push_back(callee);
            break;
          }
          default:
            break;
        }
      }
    }
  }
}

Error TemplateSet::ExecuteNamed(std::string& out, std::string_view name, const Value& data) {
  const Tree* body = nullptr;
  // A page asks for the same name request after request: the entry last found escaped is at
  // hand without the lock. Its body stays as it is for good once escaped.
  if (const NamedTemplate* last = last_escaped_.load(std::memory_order_acquire);
      last != nullptr && last->name == name) {
    body = last->body.get();
  }
  if (body == nullptr) {
    // The common case, a name escaped by an earlier request, needs only to read.
    std::shared_lock lock(mu_);
    auto it = entries_.find(name);
    // A copy fails this test and goes on to the exclusive path, which reports it as undefined.
    if (executed_ && it != entries_.end() && !it->second.is_copy &&
        it->second.escape_state == NamedTemplate::EscapeState::kEscaped) {
      body = it->second.body.get();
      // The release pairs with the acquire above, so a thread that sees the pointer also sees the
      // escaped body. Entries are never erased, so it stays valid.
      last_escaped_.store(&it->second, std::memory_order_release);
    }
  }
  if (body == nullptr) {
    std::lock_guard lock(mu_);
    // Set even when the name turns out to be undefined. The entry is looked up afresh, as another
    // thread may have escaped it between the two locks; that is the kEscaped case below.
    executed_ = true;
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.is_copy) {
      return Error::Message(std::string(kEngineTag) + text::Quote(name) + " is undefined");
    }
    NamedTemplate& entry = it->second;
    switch (entry.escape_state) {
      case NamedTemplate::EscapeState::kFailed:
        return entry.escape_error;
      case NamedTemplate::EscapeState::kNotYetEscaped:
        // Escape takes table_mu_ itself when it adds copies, so it must run before this function
        // locks it.
        if (Error err = Escape(name)) {
          std::unique_lock table(table_mu_);
          entry.escape_state = NamedTemplate::EscapeState::kFailed;
          entry.escape_error = err;
          // Moving the tree out leaves entry.body null, while its address stays taken and cannot
          // be mistaken in resolved_ for a new tree.
          dropped_.push_back(std::move(entry.body));
          return err;
        }
        // Must come before the state becomes kEscaped, since later requests then run the body
        // without passing here.
        ResolveCalls(entry.body.get());
        entry.escape_state = NamedTemplate::EscapeState::kEscaped;
        break;
      case NamedTemplate::EscapeState::kEscaped:
        break;
    }
    body = entry.body.get();
  }
  // One shared hold of the table for the whole execution, rather than one per template call.
  std::shared_lock table(table_mu_);
  const BodyLookup lookup = [this](std::string_view n) { return LookupForCall(n); };
  return Execute(out, *body, data, lookup);
}

}  // namespace vellum::pagetemplate
