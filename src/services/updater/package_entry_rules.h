#pragma once
// What a package entry may name. An entry is written only inside the folder it is unpacked
// into, and a link in it may only lead to somewhere inside that folder.

#include <string>
#include <string_view>
#include <variant>

namespace hw::updater {

struct EntryRefusal {
    std::string reason;  // "absolute path", "'..' in the path", ...
};

// The entry's path inside the folder, its components joined by "/" with empty and "."
// components dropped ("" names the folder itself); refused when it is absolute or holds "..".
std::variant<std::string, EntryRefusal> entryPathInside(std::string_view name);

// Whether a symbolic link at `linkPath` (a path as entryPathInside gives it) leads to somewhere
// inside the folder. A relative target may climb with leading ".." no higher than the folder,
// then only descend: a ".." after a name could climb out through another link, so it is
// refused even where it would stay inside.
bool symlinkStaysInside(std::string_view linkPath, std::string_view target);

}  // namespace hw::updater
