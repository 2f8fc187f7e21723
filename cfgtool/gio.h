// Paths as the user types them: blanks trimmed, backslash escapes, $NAME and
// ${NAME} from the environment, ~ and ~user.
#pragma once

#include <string>

// Trims input in place, and writes its expansion to output.
void expand_path(std::string& input, std::string& output);
// Expands the path in place.
void gio_expand_path(std::string& path);
// Expand, then add ".G" (".P") unless the path ends with it; 0, or -1 with
// errno ENAMETOOLONG when the result has 1024 characters or more.
int gio_expand_gil_path(std::string& path);
int gio_expand_proj_path(std::string& path);
bool gio_is_gil_path(const std::string& path);
bool gio_is_proj_path(const std::string& path);
