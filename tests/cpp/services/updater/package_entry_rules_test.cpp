// Which entry paths and link targets stay inside the folder a package is unpacked into.

#include "services/updater/package_entry_rules.h"

#include <gtest/gtest.h>

namespace hw::updater {
namespace {

// Each accepted name normalizes to a relative path. A leading "./", "." components and repeated or
// trailing slashes are dropped, and the root itself gives the empty string. "..notes" and
// "notes.." show that only a whole ".." component counts.
TEST(PackageEntryRules, EntryPathsInsideTheFolder) {
    const std::pair<const char*, const char*> inside[] = {
        {"hoopwright-voru", "hoopwright-voru"},
        {"./hoopwright-voru", "hoopwright-voru"},
        {"./", ""},
        {".", ""},
        {"share//notes.txt", "share/notes.txt"},
        {"share/./notes.txt/", "share/notes.txt"},
        {"..notes", "..notes"},
        {"share/notes..", "share/notes.."},
    };
    for (const auto& [name, path] : inside) {
        const auto result = entryPathInside(name);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << name;
        EXPECT_EQ(std::get<std::string>(result), path) << name;
    }
}

// Refusal reasons are compared as exact strings. Any ".." component is refused, even when it would
// stay inside the folder, as "share/../notes" would.
TEST(PackageEntryRules, EntryPathsRefused) {
    const std::pair<const char*, const char*> refused[] = {
        {"/etc/passwd", "absolute path"},
        {"//server/share", "absolute path"},
        {"..", "'..' in the path"},
        {"../x", "'..' in the path"},
        {"./share/../../x", "'..' in the path"},
        {"share/..", "'..' in the path"},
        {"share/../notes", "'..' in the path"},
    };
    for (const auto& [name, reason] : refused) {
        const auto result = entryPathInside(name);
        ASSERT_TRUE(std::holds_alternative<EntryRefusal>(result)) << name;
        EXPECT_EQ(std::get<EntryRefusal>(result).reason, reason) << name;
    }
}

// A target is resolved from the link's own folder. For example, "share/latest" ->
// "../hoopwright-voru" lands on "hoopwright-voru" inside the folder, while "latest" -> "../x"
// climbs above the root. Absolute and empty targets are refused.
TEST(PackageEntryRules, LinkTargets) {
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {"latest", "share/notes.txt", true},
        {"share/latest", "notes.txt", true},
        {"share/latest", "../hoopwright-voru", true},
        {"a/b/c", "../../x", true},
        {"a/b/c", "./../.././x", true},
        {"self", ".", true},
        {"a/b/up", "../..", true},
        {"latest", "../x", false},
        {"share/latest", "../../x", false},
        {"a/b/c", "../../../x", false},
        {"latest", "/etc/passwd", false},
        {"latest", "", false},
        // Through another link a ".." after a name can climb further than it seems.
        {"escape", "a/b/up/../x", false},
        {"escape", "share/../x", false},
    };
    // "share/../x" is refused even though, taken lexically, it would end at "x" inside the folder.
    for (const auto& c : cases) {
        EXPECT_EQ(symlinkStaysInside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
    }
}

}  // namespace
}  // namespace hw::updater
