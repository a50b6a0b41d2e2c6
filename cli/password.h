// Where the password comes from: a file, standard input, or a prompt on the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pixelhort::cli {

/// The password's UTF-8 text: the content of `passwordFile` ("-" for standard input; a pipe is
/// read to its end) without a byte-order mark and one trailing line ending, or else typed on
/// the terminal without echo, twice when `confirm` (also when the password file is a
/// terminal). Throws Failure when it cannot be read, is longer than 64 KiB, is not UTF-8, or
/// the two entries differ. An empty password is returned as it is; the commands refuse it.
/// `what` names the password in the prompts and messages ("password", "decoy password") and
/// `option` the option that gives it from a file.
std::string ReadPassword(const std::optional<std::string>& passwordFile, bool confirm,
                         std::string_view what = "password",
                         std::string_view option = "--password-file");

}  // namespace pixelhort::cli
