#pragma once
#include <string>

namespace vexa {

// The database a worker of a connection with these values attaches, as one text per
// database: equal texts are one database to the Firebird client, so two workers on them
// would send each mail twice. Read as the attach reads the name built from the values
// (an empty server: the file through the embedded engine, else "server:file"): the client
// drops blanks at both ends of the whole name, and the engine (or the server) those of
// the file's path; a path is made plain lexically ("/d/./app.fdb", "//d/app.fdb" and
// "/d/x/../app.fdb" are "/d/app.fdb"), a relative one taken from the process's working
// folder as the embedded engine takes it; the server's case is ignored. A file of this
// machine (no server, or a server at a loopback address given an absolute path) that
// exists is keyed by the path the system resolves for it, links and ".." as the attach
// takes them ("/d/link/../app.fdb" is a file beside the link's target, not "/d/app.fdb");
// one that does not exist keeps its plain path, so its key changes when it appears. Any
// other blank stays part of the name: a server " " is another host, a file "app.fdb\t"
// another file. Two names for one server (an alias, a host name beside its address, a
// port given or left to its default) and a Firebird alias beside the file's path are not
// seen through. Empty when the values name no file.
std::string ServedDatabaseKey(const std::string& aServerName, const std::string& aDatabaseFile);

}  // namespace vexa
