#pragma once
// The installed folder: where it is, the names an update uses beside it, and the program to
// start once an update is in place.

#include <filesystem>
#include <optional>
#include <string>

namespace hw::updater {

// The program's file in its installed folder, and the marker file that makes a folder an
// installed one (a build tree has none).
inline constexpr const char* kExecutableName = "hoopwright-voru";
inline constexpr const char* kInstallMarker = "install.json";

// The folder that holds the running executable (links resolved), when it holds the marker;
// none for a copy that runs from anywhere else, such as a build tree. A path into a replaced
// folder (see `restartExecutable`) gives the installed folder that took its place.
std::optional<std::filesystem::path> installedFolderOf(
    const std::filesystem::path& runningExecutable);

// Beside the installed folder "<name>", an update unpacks into ".<name>.new-XXXXXX" and moves
// the previous program to ".<name>.replaced-XXXXXX": these are the names up to the X's.
std::filesystem::path unpackFolderPrefix(const std::filesystem::path& installedFolder);
std::filesystem::path replacedFolderPrefix(const std::filesystem::path& installedFolder);

// Removes what earlier updates left beside the installed folder: the previous program, kept
// because it was still running when it was replaced, and the unpack folder of an installation
// that was cut short. Called at start-up; never throws. What cannot be removed stays for the
// next start.
void removeReplacedFolders(const std::filesystem::path& installedFolder);

// Puts a complete previous program back under the installed folder's name when that name is
// missing: what a crash between the two renames of a swap without the one-step exchange
// leaves (the previous program complete under ".<name>.replaced-XXXXXX"). Of several, the
// newest goes back. Called at start-up, before anything else looks at the folder, by a copy
// started from the installed folder or from one beside it; true when a folder was put back.
bool restoreInstalledFolder(const std::filesystem::path& installedFolder);

// Whether `folder` holds a program and the install marker: what an installed folder needs.
bool holdsProgram(const std::filesystem::path& folder);

// The program to start again after an update: the installed folder's executable. On Linux the
// running process's own path (/proc/self/exe) names the replaced folder once the swap is done;
// such a path is led back to the installed folder. Any other path comes back unchanged, so the
// path taken at start-up and the one read after the swap both give the new program.
std::filesystem::path restartExecutable(const std::filesystem::path& runningExecutable);

}  // namespace hw::updater
