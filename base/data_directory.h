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

// $XDG_RUNTIME_DIR, the user's own folder for sockets and locks on this machine; empty when
// it is unset or empty.
std::string RuntimeDirectory();

// The program's own folder below the user's data folder (`user_data`, $XDG_DATA_HOME or
// ~/.local/share): where the UI keeps config.db.
std::string AppDataDirectory(const std::string& user_data);

// An older version kept config.db right in the user's data folder. Moves `from`/config.db
// (then its SQLite journal files) into the folder `to`, creating it, in one rename that
// never replaces a file already there: a database in `to` is newer and wins, and the old
// one then stays where it is.
enum class ConfigDatabaseMove { kNothingToMove, kMoved, kNewerKept, kFailed };
ConfigDatabaseMove MoveOldConfigDatabase(const std::string& from, const std::string& to);

// Creates the folder and its missing parents: 0 when it is a folder afterwards.
int MakeDirectory(const std::string& path);
// Whether anything (file or folder) exists at the path.
bool FileExists(const std::string& path);
// Deletes one file (never a folder): true when nothing is left at the path.
bool RemoveFile(const std::string& path);

}  // namespace quorvale

#endif  // BASE_DATA_DIRECTORY_H_
