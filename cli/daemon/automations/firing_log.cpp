/*
 * Stores firings in nested maps, project text then rule, and numbers each one from a single
 * counter as it is appended. Those numbers let separate groups be merged back into one order of
 * recording. A caller that records first takes the project's rule maps, then appends, then trims
 * through the same pointers. The total size is kept by hand, so whatever adds or drops an entry
 * must adjust it. The class takes no lock itself, so callers must hold theirs, also while they use
 * a returned pointer.
 */
#include "cli/daemon/automations/firing_log.h"

#include <algorithm>

#include "core/paths.h"

namespace automations {

using automation::Firing;

// Numbering restarts at 0 and the groups are rebuilt through `append`, which also works out their
// time-order flags afresh.
void FiringLog::assign(std::vector<Firing> firings) {
  projects_.clear();
  next_ = 0;
  size_ = 0;
  for (Firing& f : firings) append(std::move(f));
}

void FiringLog::append(Firing firing) {
  Rules& rules = projects_[firing.event.project.native()];
  auto it = rules.find(firing.rule);
  if (it == rules.end()) it = rules.emplace(firing.rule, Group{}).first;
  Group& group = it->second;
  // Equal times keep the flag; times 100, 200, 150 clear it. It stays cleared for the life of the
  // group, even once the late entry is trimmed.
  if (!group.entries.empty() && firing.at < group.entries.back().firing.at) group.in_time_order = false;
  group.entries.push_back({next_++, std::move(firing)});
  ++size_;
}

std::vector<Firing> FiringLog::flat() const {
  std::vector<const Entry*> all;
  all.reserve(size_);
  for (const auto& [text, rules] : projects_) {
    for (const auto& [rule, group] : rules) {
      for (const Entry& e : group.entries) all.push_back(&e);
    }
  }
  // Sorting pointers avoids moving whole firings. Numbers are unique, so no ties arise.
  std::sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  std::vector<Firing> out;
  out.reserve(all.size());
  for (const Entry* e : all) out.push_back(e->firing);
  return out;
}

Firing* FiringLog::find(std::string_view id, const std::filesystem::path& project, std::string_view rule) {
  for (Rules* rules : projects(project)) {
    auto it = rules->find(rule);
    if (it == rules->end()) continue;
    for (Entry& e : it->second.entries) {
      if (e.firing.id == id) return &e.firing;
    }
  }
  // The project and rule are only a hint: a firing stored elsewhere is still found by the full
  // walk.
  return find(id);
}

Firing* FiringLog::find(std::string_view id) {
  for (auto& [text, rules] : projects_) {
    for (auto& [rule, group] : rules) {
      for (Entry& e : group.entries) {
        if (e.firing.id == id) return &e.firing;
      }
    }
  }
  return nullptr;
}

// `fn` may edit a firing but must not add or drop any during the walk. Changing its rule or
// project would leave it in its old group.
void FiringLog::for_each(const std::function<void(Firing&)>& fn) {
  for (auto& [text, rules] : projects_) {
    for (auto& [rule, group] : rules) {
      for (Entry& e : group.entries) fn(e.firing);
    }
  }
}

bool FiringLog::erase_if(const std::function<bool(const Firing&)>& gone) {
  const std::size_t before = size_;
  for (auto p = projects_.begin(); p != projects_.end();) {
    for (auto r = p->second.begin(); r != p->second.end();) {
      size_ -= std::erase_if(r->second.entries, [&](const Entry& e) { return gone(e.firing); });
      // Emptied groups and projects are erased, so pointers obtained earlier from `projects` may
      // dangle afterwards.
      r = r->second.entries.empty() ? p->second.erase(r) : std::next(r);
    }
    p = p->second.empty() ? projects_.erase(p) : std::next(p);
  }
  return size_ != before;
}

std::vector<FiringLog::Rules*> FiringLog::projects(const std::filesystem::path& project) {
  std::vector<Rules*> out;
  for (auto& [text, rules] : projects_) {
    if (text == project.native() || paths::same_path(text, project)) out.push_back(&rules);
  }
  return out;
}

std::vector<FiringLog::Rules*> FiringLog::recording(const std::filesystem::path& project) {
  // Adds an empty entry if the text is new, so a firing appended later is visible through the
  // pointers returned now. Inserting into the map does not move its other entries.
  projects_.try_emplace(project.native());
  return projects(project);
}

std::vector<const FiringLog::Entry*> FiringLog::of_rule(const std::vector<Rules*>& projects,
                                                        std::string_view rule) {
  std::vector<const Entry*> out;
  std::size_t groups = 0;
  for (const Rules* rules : projects) {
    auto it = rules->find(rule);
    if (it == rules->end()) continue;
    ++groups;
    for (const Entry& e : it->second.entries) out.push_back(&e);
  }
  // Groups numbered 1, 4 and 2, 3 are collected as 1, 4, 2, 3 and need sorting; a single group is
  // already in order.
  if (groups > 1) std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  return out;
}

// `projects` must not hold the same map twice, or its entries would be counted double.
void FiringLog::trim(const std::vector<Rules*>& projects, std::string_view rule, std::size_t keep) {
  std::vector<Group*> groups;
  std::size_t count = 0;
  for (Rules* rules : projects) {
    auto it = rules->find(rule);
    if (it == rules->end()) continue;
    groups.push_back(&it->second);
    count += it->second.entries.size();
  }
  // The oldest firing of all the groups goes first; groups are left in
  // place even when emptied, as the rule is still being recorded.
  for (; count > keep; --count, --size_) {
    // With 30 and 21 entries and a `keep` of 50, one goes: the lower-numbered of the two fronts. A
    // count above `keep` means some group still has entries, so `oldest` is set.
    Group* oldest = nullptr;
    for (Group* g : groups) {
      if (!g->entries.empty() && (!oldest || g->entries.front().seq < oldest->entries.front().seq)) oldest = g;
    }
    oldest->entries.pop_front();
  }
}

// Each group is bounded separately, so a project stored under two texts can keep twice `keep`
// firings of a rule.
void FiringLog::trim_all(std::size_t keep) {
  for (auto& [text, rules] : projects_) {
    for (auto& [rule, group] : rules) {
      while (group.entries.size() > keep) {
        group.entries.pop_front();
        --size_;
      }
    }
  }
}

}  // namespace automations
