// cli/daemon/automations/firing_log.h: the automation firings the daemon
// keeps, grouped by project and rule.
//
// An event reads and trims only the firings of its project's rules, so they
// are kept apart per project text and rule, each group oldest first: dropping
// a rule's oldest firing moves nothing else. Every firing carries its place in
// the order of recording, and `flat` gives them back in that order, the one
// automations.json has always kept.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/proto/automation.h"

namespace automations {

class FiringLog {
 public:
  struct Entry {
    std::uint64_t seq = 0;  // the place in the order of recording
    automation::Firing firing;
  };
  // One project text's firings of one rule, oldest first.
  struct Group {
    std::deque<Entry> entries;
    // No firing was recorded with an earlier time than the one before it, so
    // a walk from the newest may stop at the first one too old.
    bool in_time_order = true;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Rules = std::unordered_map<std::string, Group, TextHash, std::equal_to<>>;


  // Replaces everything with `firings`, taken as recorded in that order.
  void assign(std::vector<automation::Firing> firings);
  // Records `firing` as the newest.
  void append(automation::Firing firing);
  // Every firing in the order of recording.
  std::vector<automation::Firing> flat() const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The firing of that id.
  automation::Firing* find(std::string_view id);
  // The same, looked for first among the firings of `rule` in `project`,
  // where the caller knows it was recorded.
  automation::Firing* find(std::string_view id, const std::filesystem::path& project, std::string_view rule);
  // Every firing, group by group.
  void for_each(const std::function<void(automation::Firing&)>& fn);
  // Drops the firings `gone` names; true when any went.
  bool erase_if(const std::function<bool(const automation::Firing&)>& gone);

  // The rules of every stored text that names `project` (a project may have
  // been stored under texts that differ only in their form).
  std::vector<Rules*> projects(const std::filesystem::path& project);
  // As `projects`, the project's own text among them even before it has a
  // firing: for the firings about to be recorded of it.
  std::vector<Rules*> recording(const std::filesystem::path& project);
  // The firings of `rule` in `projects`, oldest first.
  static std::vector<const Entry*> of_rule(const std::vector<Rules*>& projects, std::string_view rule);

  // Keeps the newest `keep` firings of the rule in `projects` (what
  // `projects` gave for one project), counted over all of them.
  void trim(const std::vector<Rules*>& projects, std::string_view rule, std::size_t keep);
  // Keeps the newest `keep` firings of each project text and rule.
  void trim_all(std::size_t keep);

 private:
  std::map<std::string, Rules, std::less<>> projects_;
  std::uint64_t next_ = 0;
  std::size_t size_ = 0;
};

}  // namespace automations
