#pragma once
// The programs a thread has started and still waits for, so that another thread can end
// them: "Quit" while a printing tool hangs must not wait for the tool.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace hw::native {

class ChildGroup {
  public:
    using Ender = std::function<void()>;

    // Registers a running child with what ends it. None when the group was ended already:
    // the caller then ends the child at once itself.
    std::optional<std::uint64_t> add(Ender end);
    // The child has ended (and is not yet reaped, so its id is still its own).
    void remove(std::uint64_t id);
    // Ends every registered child, and refuses every later one.
    void end_all();

  private:
    std::mutex mutex_;
    bool ended_ = false;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Ender> running_;
};

// The group the children started on the calling thread join; none by default.
ChildGroup* current_child_group();
void set_current_child_group(ChildGroup* group);

// Keeps one child in the calling thread's group while it is awaited.
class ChildMembership {
  public:
    explicit ChildMembership(ChildGroup::Ender end);
    ~ChildMembership() { leave(); }
    ChildMembership(const ChildMembership&) = delete;
    ChildMembership& operator=(const ChildMembership&) = delete;
    void leave();

  private:
    ChildGroup* group_;
    std::optional<std::uint64_t> id_;
};

}  // namespace hw::native
