#pragma once
// The user's login shell: a short script run in it with a 3 s limit, and the variables its start-up files set.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_kit::shell {

// $SHELL when set and not empty; else the account's shell from the password database; else /bin/sh.
std::string login_shell();

// The standard output of `script` run as `<shell> -lc <script>` (no shell of ours in between), or nullopt when the
// shell cannot be started, exits with a non-zero status, or has not finished (with everything it started letting go
// of its output) within 3 s: then its whole group is killed and the call returns at the deadline. Output that is not
// UTF-8 reads as the empty text. Blocks the calling thread.
std::optional<std::string> run(std::string_view script);

// Lines "NAME=value" of the output for the asked names (exact bytes), name and value trimmed; lines without "=",
// blank values and other names are skipped; a later line wins.
std::map<std::string, std::string> parse_vars(std::string_view output, const std::vector<std::string>& names);

// The asked variables that the login environment sets to a non-blank value; empty when the shell run fails. Names
// that are not shell identifiers are not asked for. Blocks for up to about 3 s.
std::map<std::string, std::string> login_vars(const std::vector<std::string>& names);

}  // namespace desktop_kit::shell
