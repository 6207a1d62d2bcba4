#pragma once
#include <string>

namespace vexa {

// The database a worker of a connection with these values attaches, as one text per
// database: equal texts are one database to the Firebird client, so two workers on them
// would send each mail twice. Read as the attach reads the name built from the values
// (an empty server: the file through the embedded engine, else "server:file"): the client
// drops blanks at both ends of the whole name, and the engine (or the server) those of
// the file's path; the server's case is ignored. A file of this machine (no server, or a
// server at a loopback address given an absolute path; a relative one taken from the
// process's working folder as the embedded engine takes it) is keyed by the path the
// system resolves for it, links and ".." as the attach takes them ("/d/./app.fdb" and
// "//d/app.fdb" are "/d/app.fdb", "/d/link/../app.fdb" is a file in the folder above the
// link's target); of a file not there, the folders that are there are resolved and the
// rest is made plain, so its key stays when it appears in a folder that does not change.
// A path on another machine is made plain lexically ("/d/x/../app.fdb" is "/d/app.fdb").
// Any other blank stays part of the name: a server " " is another host, a file
// "app.fdb\t" another file. Two names for one server (an alias, a host name beside its
// address, a port given or left to its default) and a Firebird alias beside the file's
// path are not seen through. Empty when the values name no file.
std::string ServedDatabaseKey(const std::string& aServerName, const std::string& aDatabaseFile);

}  // namespace vexa
