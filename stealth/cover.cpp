#include "stealth/cover.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "seal/seal.h"

namespace pixelhort::stealth {
namespace {

void Report(const Options& options, Stage stage) {
    if (options.progress) options.progress(stage);
}

Keys KeysFor(const std::array<std::uint8_t, kPictureSaltBytes>& salt,
             std::span<const std::uint8_t> password, const Options& options) {
    return options.keys ? options.keys(salt) : DeriveKeys(password, salt, options.cost);
}

}  // namespace

std::uint64_t RoomBytes(std::uint64_t elements, double rate) {
    return std::min<std::uint64_t>(BodyCapacityBits(elements, rate) / 8,
                                   std::numeric_limits<std::uint32_t>::max());
}

HideResult HideInCover(Cover& cover, std::string_view name, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> password, const Options& options,
                       const BitSet& wet) {
    const seal::Prepared prepared = seal::Prepare(name, data);
    HideResult result;
    result.samples = cover.Size();
    result.sealedBytes = seal::SealedSize(prepared.plain.size());
    result.roomBytes = RoomBytes(cover.Size(), options.rate);
    if (result.sealedBytes > result.roomBytes) {
        result.outcome = RoadOutcome::NoRoom;
        return result;
    }

    Report(options, Stage::Keys);
    std::vector<std::uint8_t> body =
        options.sealSalt && options.sealHeader
            ? seal::detail::SealWith(prepared, password, options.cost, *options.sealSalt,
                                     *options.sealHeader)
            : seal::Seal(prepared, password, options.cost);
    const Keys keys = KeysFor(cover.Salt(), password, options);
    const auto nonce = options.nonce ? *options.nonce : RandomNonce();
    const auto header = SealHeader(keys, static_cast<std::uint32_t>(body.size()), nonce);
    CryptBody(keys, header, body);

    BitSet changes;
    {
        const std::vector<std::uint64_t> starts = cover.PassStarts();
        Report(options, Stage::Costs);
        std::vector<std::uint8_t> coverBytes = cover.CoverBytes();
        Report(options, Stage::Coding);
        changes = Embed(
            coverBytes, starts, keys.order, header, body, wet,
            [&](std::size_t pass, const BitSet& changedSoFar, std::span<std::uint8_t> bytes) {
                cover.BeforePass(pass, changedSoFar, bytes);
            },
            options.threads);
    }  // the cover bytes go before the directions come
    if (changes.empty()) {
        // The wet elements (the header's inside a small cover, or the caller's) leave the code
        // no way: the cover takes no file this large.
        result.outcome = RoadOutcome::NoRoom;
        result.blocked = true;
        return result;
    }
    Report(options, Stage::Writing);
    result.changes = cover.Apply(changes, DirectionBits(keys, cover.Size()));
    return result;
}

CoverBits ReadBits(const Cover& cover) {
    CoverBits bits;
    bits.elements = cover.Size();
    if (RoomBytes(bits.elements, kHighestRate) == 0) return bits;
    bits.salt = cover.Salt();
    bits.passStarts = cover.PassStarts();
    bits.parity = cover.Parities();
    return bits;
}

RestoreResult RestoreFromBits(const CoverBits& bits, std::span<const std::uint8_t> password,
                              const Options& options) {
    const std::vector<std::uint64_t> starts =
        bits.passStarts.empty() ? OnePass(bits.elements) : bits.passStarts;
    return RestoreFromBits(bits.salt, starts, bits.parity, password, options);
}

RestoreResult RestoreFromCover(const Cover& cover, std::span<const std::uint8_t> password,
                               const Options& options) {
    return RestoreFromBits(ReadBits(cover), password, options);
}

RestoreResult RestoreFromBits(const std::array<std::uint8_t, kPictureSaltBytes>& salt,
                              std::span<const std::uint64_t> passStarts, const BitSet& parity,
                              std::span<const std::uint8_t> password, const Options& options) {
    if (passStarts.empty() || RoomBytes(passStarts.back(), kHighestRate) == 0) return {};
    Report(options, Stage::Keys);
    const Keys keys = KeysFor(salt, password, options);
    return RestoreWithKeys(passStarts, parity, keys, password, options);
}

RestoreResult RestoreWithKeys(std::uint64_t elements, const BitSet& parity, const Keys& keys,
                              std::span<const std::uint8_t> password, const Options& options) {
    return RestoreWithKeys(OnePass(elements), parity, keys, password, options);
}

RestoreResult RestoreWithKeys(std::span<const std::uint64_t> passStarts, const BitSet& parity,
                              const Keys& keys, std::span<const std::uint8_t> password,
                              const Options& options) {
    RestoreResult result;
    if (passStarts.empty()) return result;
    const std::uint64_t elements = passStarts.back();
    const std::uint64_t room = RoomBytes(elements, kHighestRate);
    if (room == 0) return result;
    if (!ValidPassStarts(passStarts)) throw std::invalid_argument("the passes do not cut the cover");
    Report(options, Stage::Reading);
    const std::vector<std::uint8_t> headerBytes =
        FromBits(ExtractHeader(parity, HeaderOrder(keys.order, elements)));
    std::array<std::uint8_t, kHeaderBytes> header{};
    std::copy(headerBytes.begin(), headerBytes.end(), header.begin());
    const auto length = OpenHeader(keys, header);
    if (!length || *length > room) return result;
    std::vector<std::uint8_t> body =
        FromBits(ExtractBody(parity, passStarts, keys.order, std::uint64_t{*length} * 8,
                             options.threads));
    CryptBody(keys, header, body);

    Report(options, Stage::Opening);
    // The header authenticated, so the password is right: a body that is no seal, or one that
    // does not open, has been damaged.
    if (!seal::LooksSealed(seal::kStoredName, body)) {
        result.outcome = RoadOutcome::SealRefused;
        return result;
    }
    seal::Opened opened = seal::Open(seal::kStoredName, body, password, options.limits);
    if (opened.refused) {
        result.outcome = opened.refusal == seal::Refusal::NewerVersion ? RoadOutcome::SealTooNew
                                                                       : RoadOutcome::SealRefused;
        result.refusal = opened.refusal;
        result.demanded = opened.demanded;
        result.size = opened.size;
        return result;
    }
    result.outcome = RoadOutcome::Done;
    result.name = std::move(opened.name);
    result.data = std::move(opened.data);
    return result;
}

}  // namespace pixelhort::stealth
