// The road by which Linux opens every path that a user gives, also a name within a folder that is open.
#pragma once

// Opens `name`, relative to the folder `at` (or AT_FDCWD), for `access` (O_RDONLY, O_WRONLY or O_RDWR, with
// O_CREAT to make a file where the name is free), and only if it is a regular file. The name is first taken
// to the file that it names without opening it; that very file is then looked at and, only when regular,
// opened through what was taken, so nothing that is put in the name's place meanwhile is ever opened, and no
// open waits. A link is followed only where `followsLinks` says so. A descriptor, or -1.
int OpenRegularAt(int at, const char* name, int access, bool followsLinks);
