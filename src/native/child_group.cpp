#include "native/child_group.h"

namespace hw::native {
namespace {

thread_local ChildGroup* current_group = nullptr;

}  // namespace

std::optional<std::uint64_t> ChildGroup::add(Ender end) {
    const std::lock_guard lock(mutex_);
    if (ended_) return std::nullopt;
    const std::uint64_t id = next_++;
    running_.emplace(id, std::move(end));
    return id;
}

void ChildGroup::remove(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    running_.erase(id);
}

void ChildGroup::end_all() {
    // Under the lock: a child that is being removed is not ended after its id was given up.
    const std::lock_guard lock(mutex_);
    ended_ = true;
    for (auto& [id, end] : running_) end();
    running_.clear();
}

ChildGroup* current_child_group() { return current_group; }

void set_current_child_group(ChildGroup* group) { current_group = group; }

ChildMembership::ChildMembership(ChildGroup::Ender end) : group_(current_group) {
    if (!group_) return;
    id_ = group_->add(end);
    if (!id_) end();
}

void ChildMembership::leave() {
    if (group_ && id_) group_->remove(*id_);
    id_.reset();
}

}  // namespace hw::native
