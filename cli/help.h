// The help texts of pixelhort-cli and its commands.
#pragma once

#include <string>
#include <string_view>

namespace pixelhort::cli {

/// The full help of the program (`command` empty) or of one command.
std::string HelpText(std::string_view command);

/// The usage lines alone, for an invocation without a command.
std::string UsageText();

}  // namespace pixelhort::cli
