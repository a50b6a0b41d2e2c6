// Where the password comes from: a file, standard input, or a prompt on the terminal.
#pragma once

#include <optional>
#include <string>

namespace pixelhort::cli {

/// The password's UTF-8 text: the content of `passwordFile` ("-" for standard input) without
/// one trailing line ending, or else typed on the terminal without echo, twice when `confirm`.
/// Throws Failure when it cannot be read, is not UTF-8, or the two entries differ. An empty
/// password is returned as it is; the commands refuse it.
std::string ReadPassword(const std::optional<std::string>& passwordFile, bool confirm);

}  // namespace pixelhort::cli
