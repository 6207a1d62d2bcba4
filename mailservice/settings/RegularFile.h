#pragma once
#include <string>

#include "platform/service/FileDescriptor.h"

namespace vexa {

// A connection file is a path the user chose: it may name a FIFO, a folder or a device
// as well as a file. Reading a FIFO waits until someone writes to it (the window froze)
// and writing into one hands the connection to whoever reads it; only a regular file,
// also through a link, is opened, and never with a wait.

// Opens aFileName to read. Raises EFOpenError "Cannot open file "<name>". <reason>",
// naming what the path is when it is no regular file.
platform::FileDescriptor OpenRegularFileToRead(const std::string& aFileName);

// Opens aFileName to write, made when missing, emptied when it was there. Raises
// EFCreateError "Cannot create file "<name>". <reason>" as above; a path that is no
// regular file is left untouched.
platform::FileDescriptor CreateRegularFile(const std::string& aFileName);

}  // namespace vexa
