// pixelhort-cli: the window's hide and restore commands, for scripts and terminals.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "engine/messages.h"
#include "image/fileio.h"

namespace {

using namespace pixelhort::cli;

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

void PrintError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "pixelhort-cli: %s\n", message.c_str());
}

// Every help text comes from HelpText(), which is written for reading rather than generated.
class HelpFormatter : public CLI::FormatterBase {
  public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        return HelpText(app->get_parent() != nullptr ? app->get_name() : "");
    }
};

// Output that did not reach standard output (a full disk, a closed pipe) is a failure too.
int FinishOutput(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(
            stderr, "pixelhort-cli: standard output: %s\n",
            pixelhort::messages::SystemReason(pixelhort::messages::Language::English, errno)
                .c_str());
        return kFailure;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The locale's character set, for the terminal; the text and its digits stay English.
    std::setlocale(LC_ALL, "");
    pixelhort::StopOnTerminationSignals();

    CLI::App app{"", "pixelhort-cli"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", "pixelhort-cli " PIXELHORT_VERSION);
    app.require_subcommand(1);

    HideOptions hide;
    CLI::App* hideCommand = app.add_subcommand("hide");
    hideCommand->add_option("--password-file", hide.passwordFile);
    hideCommand->add_option("--name", hide.name);
    hideCommand->add_flag("--force", hide.force);
    CLI::Option* sealFlag = hideCommand->add_flag("--seal", hide.seal);
    CLI::Option* stealthFlag = hideCommand->add_flag("--stealth", hide.stealth);
    stealthFlag->excludes(sealFlag);
    const auto rateCheck = [](const std::string& text) -> std::string {
        return ParseStealthRate(text) ? ""
                                      : "a rate of bits per colour sample above 0, at most 0.5";
    };
    std::string hideRate;
    hideCommand->add_option("--stealth-rate", hideRate)->needs(stealthFlag)->check(rateCheck);
    std::string sealCost;
    hideCommand->add_option("--seal-cost", sealCost)
        ->needs(sealFlag)
        ->check([](const std::string& text) -> std::string {
            if (ParseSealCost(text)) return "";
            const pixelhort::seal::Cost least = pixelhort::seal::kDefaultCost;
            const pixelhort::seal::Cost most = pixelhort::seal::kLargestCost;
            return "MIB[,PASSES] from " + std::to_string(least.memoryKiB / 1024) + "," +
                   std::to_string(least.passes) + " to " + std::to_string(most.memoryKiB / 1024) +
                   "," + std::to_string(most.passes);
        });
    CLI::Option* decoyOption = hideCommand->add_option("--decoy", hide.decoy)->needs(stealthFlag);
    hideCommand->add_option("--decoy-password-file", hide.decoyPasswordFile)->needs(decoyOption);
    hideCommand->add_option("CARRIER", hide.carrier)->required();
    hideCommand->add_option("FILE", hide.file)->required();
    hideCommand->add_option("OUTPUT", hide.output)->required();

    RestoreOptions restore;
    CLI::App* restoreCommand = app.add_subcommand("restore");
    restoreCommand->add_option("--password-file", restore.passwordFile);
    restoreCommand->add_flag("--force", restore.force);
    restoreCommand->add_option("-o", restore.output);
    std::string sealMaxCost;
    restoreCommand->add_option("--seal-max-cost", sealMaxCost)
        ->check([](const std::string& text) -> std::string {
            if (ParseSealMaxCost(text)) return "";
            const pixelhort::seal::Cost most = pixelhort::seal::kLargestCost;
            return "MIB[,PASSES] from 1,1 to " + std::to_string(most.memoryKiB / 1024) + "," +
                   std::to_string(most.passes);
        });
    restoreCommand->add_option("PICTURE", restore.picture)->required();

    std::string carrier;
    std::optional<std::string> file;
    CLI::App* capacityCommand = app.add_subcommand("capacity");
    capacityCommand->add_option("CARRIER", carrier)->required();
    capacityCommand->add_option("FILE", file);
    bool capacitySealed = false;
    CLI::Option* capacitySealFlag = capacityCommand->add_flag("--seal", capacitySealed);
    bool capacityStealth = false;
    CLI::Option* capacityStealthFlag = capacityCommand->add_flag("--stealth", capacityStealth);
    capacityStealthFlag->excludes(capacitySealFlag);
    std::string capacityRate;
    capacityCommand->add_option("--stealth-rate", capacityRate)
        ->needs(capacityStealthFlag)
        ->check(rateCheck);

    std::optional<std::string> capacityDecoy;
    capacityCommand->add_option("--decoy", capacityDecoy)->needs(capacityStealthFlag);

    std::string picture;
    CLI::App* infoCommand = app.add_subcommand("info");
    infoCommand->add_option("PICTURE", picture)->required();

    if (argc < 2) {
        std::fputs(UsageText().c_str(), stderr);
        std::fputs("Try 'pixelhort-cli --help' for more information.\n", stderr);
        return kUsageError;
    }
    // CLI11 would take an unknown word for a surplus argument and only ask for a command.
    const std::string first = argv[1];
    const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
    const bool known = std::any_of(commands.begin(), commands.end(),
                                   [&](const CLI::App* c) { return c->get_name() == first; });
    if (!first.starts_with('-') && !known) {
        PrintError("unknown command '" + first + "'");
        std::fputs("Try 'pixelhort-cli --help' for more information.\n", stderr);
        return kUsageError;
    }
    // Before the command only --help and --version are known; any other option is named as
    // the commands' own argument errors name theirs.
    if (const std::optional<std::string> error = LeadingOptionError(first)) {
        PrintError(*error);
        std::fputs("Try 'pixelhort-cli --help' for more information.\n", stderr);
        return kUsageError;
    }
    if (known) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (const std::optional<std::string> error = ArgumentError(first, args)) {
            PrintError(*error);
            std::fprintf(stderr, "Try 'pixelhort-cli %s --help' for more information.\n",
                         first.c_str());
            return kUsageError;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return FinishOutput(0);
    } catch (const CLI::CallForVersion&) {
        std::puts(app.version().c_str());
        return FinishOutput(0);
    } catch (const CLI::ParseError& e) {
        std::string command = "pixelhort-cli";
        for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
        PrintError(e.what());
        std::fprintf(stderr, "Try '%s --help' for more information.\n", command.c_str());
        return kUsageError;
    }

    try {
        if (!sealCost.empty()) hide.sealCost = *ParseSealCost(sealCost);
        if (!hideRate.empty()) {
            hide.stealthRate = *ParseStealthRate(hideRate);
            hide.stealthRateGiven = true;
        }
        std::optional<double> stealthRate;
        if (capacityStealth) {
            stealthRate = capacityRate.empty() ? pixelhort::stealth::kDefaultRate
                                               : *ParseStealthRate(capacityRate);
        }
        if (!sealMaxCost.empty()) restore.sealMaxCost = *ParseSealMaxCost(sealMaxCost);
        if (hideCommand->parsed()) Hide(hide);
        if (restoreCommand->parsed()) Restore(restore);
        if (capacityCommand->parsed())
            PrintCapacity(carrier, file, capacitySealed, stealthRate, !capacityRate.empty(),
                          capacityDecoy);
        if (infoCommand->parsed()) PrintInfo(picture);
    } catch (const Failure& e) {
        PrintError(e.what());
        return kFailure;
    } catch (const pixelhort::RuntimeError& e) {
        PrintError(RunTimeText(e.what()));
        return kFailure;
    } catch (const std::bad_alloc&) {
        PrintError("Out of memory.");
        return kFailure;
    } catch (const std::exception& e) {
        PrintError(RunTimeText(e.what()));
        return kFailure;
    }
    return FinishOutput(0);
}
