#include "cli/arguments.h"

#include <algorithm>
#include <vector>

namespace pixelhort::cli {
namespace {

struct ValueOption {
    const char* name;
    const char* value;  // what the value is, for the message
};

struct Grammar {
    std::vector<ValueOption> valueOptions;
    std::vector<const char*> flags;
    std::vector<const char*> required;  // positional, in order
    std::vector<const char*> optional;  // positional, after the required ones
};

const Grammar* GrammarOf(const std::string& command) {
    static const Grammar hide{{{"--password-file", "FILE"},
                               {"--name", "NAME"},
                               {"--seal-cost", "MIB[,PASSES]"},
                               {"--stealth-rate", "RATE"},
                               {"--decoy", "DECOYFILE"},
                               {"--decoy-password-file", "FILE"}},
                              {"--force", "--seal", "--stealth"},
                              {"CARRIER", "FILE", "OUTPUT"},
                              {}};
    static const Grammar restore{
        {{"--password-file", "FILE"}, {"-o", "OUTPUT"}, {"--seal-max-cost", "MIB[,PASSES]"}},
        {"--force"},
        {"PICTURE"},
        {}};
    static const Grammar capacity{{{"--stealth-rate", "RATE"}, {"--decoy", "DECOYFILE"}},
                                  {"--seal", "--stealth"},
                                  {"CARRIER"},
                                  {"FILE"}};
    static const Grammar info{{}, {}, {"PICTURE"}, {}};
    if (command == "hide") return &hide;
    if (command == "restore") return &restore;
    if (command == "capacity") return &capacity;
    if (command == "info") return &info;
    return nullptr;
}

// Options people try first for what --password-file does.
bool MeansPassword(const std::string& name) {
    return name == "-p" || name.starts_with("--pass") || name == "--pw" || name == "--key";
}

std::string UnknownOption(const std::string& name, const Grammar& grammar) {
    const bool takesPasswordFile =
        std::any_of(grammar.valueOptions.begin(), grammar.valueOptions.end(),
                    [](const ValueOption& o) { return std::string(o.name) == "--password-file"; });
    if (takesPasswordFile && MeansPassword(name)) {
        return "unknown option " + name + " (use --password-file)";
    }
    return "unknown option " + name;
}

}  // namespace

std::optional<std::string> ArgumentError(const std::string& command,
                                         std::span<const std::string> args) {
    const Grammar* grammar = GrammarOf(command);
    if (grammar == nullptr) return std::nullopt;
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "-h" || a == "--help") return std::nullopt;  // the parser shows the help
    }
    std::vector<std::string> positional;
    // Options that read standard input when given "-".
    std::vector<std::string> optionsOnInput;
    bool named = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "-" alone is a path: standard input or output.
        if (optionsEnded || a == "-" || !a.starts_with('-')) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const bool isLong = a.starts_with("--");
        const auto valueOption = [&](const std::string& n) {
            return std::find_if(grammar->valueOptions.begin(), grammar->valueOptions.end(),
                                [&](const ValueOption& o) { return n == o.name; });
        };
        // "--name=value"; a short value option may carry its value ("-oout.bin").
        const std::size_t equals = isLong ? a.find('=') : std::string::npos;
        const bool shortWithValue =
            !isLong && a.size() > 2 && valueOption(a.substr(0, 2)) != grammar->valueOptions.end();
        const std::string name = isLong ? a.substr(0, equals) : shortWithValue ? a.substr(0, 2) : a;
        const bool attached = isLong ? equals != std::string::npos : shortWithValue;
        const auto value = valueOption(name);
        if (value != grammar->valueOptions.end()) {
            std::string given;
            if (attached) {
                given = isLong ? a.substr(equals + 1) : a.substr(2);
            } else if (i + 1 < args.size()) {
                given = args[++i];  // the value, whatever it looks like
            } else {
                return "option " + name + " needs a value (" + value->value + ")";
            }
            if (given == "-" && (name == "--password-file" || name == "--decoy-password-file")) {
                optionsOnInput.push_back(name + " -");
            }
            if (name == "--name") named = true;
            continue;
        }
        const bool flag = std::any_of(grammar->flags.begin(), grammar->flags.end(),
                                      [&](const char* f) { return name == f; });
        if (!flag) return UnknownOption(name, *grammar);
        if (attached) return "option " + name + " takes no value";
    }
    if (positional.size() < grammar->required.size()) {
        std::string missing;
        for (std::size_t i = positional.size(); i < grammar->required.size(); ++i) {
            missing += (missing.empty() ? "" : " and ") + std::string(grammar->required[i]);
        }
        const bool several = grammar->required.size() - positional.size() > 1;
        return (several ? "missing arguments " : "missing argument ") + missing;
    }
    const std::size_t most = grammar->required.size() + grammar->optional.size();
    if (positional.size() > most) return "unexpected argument '" + positional[most] + "'";
    // Standard input is read by at most one: a password, a decoy, the picture (the first
    // argument of every command) or the file to hide.
    std::vector<std::string> readers = optionsOnInput;
    if (positional.front() == "-") readers.push_back(std::string(grammar->required.front()) + " -");
    const bool fileOnInput = command == "hide" && positional[1] == "-";
    if (fileOnInput) readers.emplace_back("FILE -");
    if (readers.size() > 1) {
        return readers[0] + " and " + readers[1] + " cannot both read standard input";
    }
    if (fileOnInput && !named) {
        return "FILE - (standard input) needs --name NAME, the name to store for it";
    }
    return std::nullopt;
}

std::optional<std::string> LeadingOptionError(const std::string& first) {
    if (!first.starts_with('-') || first == "-h" || first == "--help" || first == "--version") {
        return std::nullopt;
    }
    return "unknown option " + first.substr(0, first.find('='));
}

}  // namespace pixelhort::cli
