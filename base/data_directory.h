// The program's data folders below the base folder, and the file helpers that
// start-up uses.
#ifndef BASE_DATA_DIRECTORY_H_
#define BASE_DATA_DIRECTORY_H_

#include <string>

namespace quorvale {

// The base folder when none is given: $HOME, else $TMPDIR, else "/tmp" (an
// empty variable counts as none).
std::string DefaultBaseDirectory();

// Sets the base folder (`base` when non-empty, else DefaultBaseDirectory())
// and creates the log, config and file folders in that order. -1 at the first
// folder that cannot be created (the later ones are not tried), else 0.
int InitDataDirectory(const char* base = nullptr);

// The current base folder; empty before InitDataDirectory.
std::string GetBaseDirectory();
// base + "/.quorvale/data", the folder that holds the three below; empty before
// InitDataDirectory.
std::string GetDataDirectory();
// base + "/.quorvale/data/log", ".../config", ".../file".
std::string GetLogDirectory();
std::string GetConfigDirectory();
std::string GetFileDirectory();

// Creates the folder and its missing parents: 0 when it is a folder afterwards.
int MakeDirectory(const std::string& path);
// Whether anything (file or folder) exists at the path.
bool FileExists(const std::string& path);
// Deletes one file (never a folder): true when nothing is left at the path.
bool RemoveFile(const std::string& path);

}  // namespace quorvale

#endif  // BASE_DATA_DIRECTORY_H_
