#include "stealth/stealth.h"

#include "image/picture.h"
#include "stealth/cover.h"
#include "stealth/spatial.h"

namespace pixelhort::stealth {
namespace {

// A picture's colour samples as a Cover for the shared hide; a restore reads them through
// ReadCover instead.
class PictureCover final : public Cover {
  public:
    PictureCover(Bitmap& picture, bool alpha, unsigned threads)
        : picture_(picture), cover_(picture, alpha), threads_(threads) {}

    const SpatialCover& Samples() const { return cover_; }

    std::uint64_t Size() const override { return cover_.Size(); }
    std::array<std::uint8_t, kPictureSaltBytes> Salt() const override {
        return SpatialSalt(static_cast<std::uint64_t>(picture_.Width()),
                           static_cast<std::uint64_t>(picture_.Height()), cover_.Samples(),
                           cover_.AnchorValues());
    }
    std::vector<std::uint8_t> CoverBytes() const override { return cover_.CoverBytes(threads_); }
    BitSet Parities() const override { return cover_.Parities(); }
    std::vector<std::uint64_t> PassStarts() const override { return cover_.PassStarts(); }
    void BeforePass(std::size_t k, const BitSet& changed, std::span<std::uint8_t> bytes) override {
        cover_.BeforePass(k, changed, bytes, threads_);
    }
    std::uint64_t Apply(const BitSet& changes, std::span<const std::uint8_t> directions) override {
        return cover_.Apply(picture_, changes, directions);
    }

  private:
    Bitmap& picture_;
    SpatialCover cover_;
    unsigned threads_;
};

}  // namespace

std::array<std::uint8_t, kPictureSaltBytes> SpatialSalt(std::uint64_t width, std::uint64_t height,
                                                        std::uint64_t samples,
                                                        std::span<const std::uint8_t> anchors) {
    std::vector<std::uint8_t> cleared(anchors.begin(), anchors.end());
    for (std::uint8_t& value : cleared) value &= 0xFE;
    return PictureSalt(width, height, samples, cleared);
}

Room RoomOf(const Bitmap& picture, bool alpha, double rate) {
    const SpatialCover cover(picture, alpha);
    return {cover.Samples(), RoomBytes(cover.Size(), rate)};
}

std::int64_t LargestFile(const Bitmap& picture, bool alpha, double rate, std::size_t nameBytes) {
    const Room room = RoomOf(picture, alpha, rate);
    return seal::LargestFile(static_cast<std::int64_t>(room.bodyBytes), nameBytes);
}

HideResult Hide(Bitmap& picture, bool alpha, std::string_view name,
                std::span<const std::uint8_t> data, std::span<const std::uint8_t> password,
                const Options& options) {
    PictureCover cover(picture, alpha, options.threads);
    HideResult result = HideInCover(cover, name, data, password, options);
    result.samples = cover.Samples().Samples();
    return result;
}

CoverReading ReadCover(const Bitmap& picture, bool alpha, unsigned threads) {
    const SpatialCover cover(picture, alpha);
    CoverReading reading;
    reading.width = static_cast<std::uint64_t>(picture.Width());
    reading.height = static_cast<std::uint64_t>(picture.Height());
    reading.samples = cover.Samples();
    reading.elements = cover.Size();
    if (RoomBytes(cover.Size(), kHighestRate) == 0) return reading;
    reading.anchors = cover.AnchorValues();
    reading.parity = cover.Parities(threads);
    reading.passStarts = cover.PassStarts();
    return reading;
}

RestoreResult Restore(const Bitmap& picture, bool alpha, std::span<const std::uint8_t> password,
                      const Options& options) {
    return Restore(ReadCover(picture, alpha, options.threads), password, options);
}

RestoreResult Restore(const CoverReading& cover, std::span<const std::uint8_t> password,
                      const Options& options) {
    if (RoomBytes(cover.elements, kHighestRate) == 0) return {};
    const std::vector<std::uint64_t> starts =
        cover.passStarts.empty() ? OnePass(cover.elements) : cover.passStarts;
    return RestoreFromBits(SpatialSalt(cover.width, cover.height, cover.samples, cover.anchors),
                           starts, cover.parity, password, options);
}

bool BmpHasAlpha(const Bitmap& picture) {
    return HasAlphaBytes(picture);
}

int StagePercent(Stage stage) {
    switch (stage) {
        case Stage::Keys: return 0;
        case Stage::Costs: return 30;
        case Stage::Coding: return 45;
        case Stage::Reading: return 60;
        case Stage::Opening: return 80;
        case Stage::Writing: return 95;
    }
    return 0;
}

bool StealthWins(RoadOutcome stored, RoadOutcome stealth) {
    if (stealth == RoadOutcome::Done) return true;
    if (stored == RoadOutcome::Done) return false;
    return stealth == RoadOutcome::SealRefused || stealth == RoadOutcome::SealTooNew;
}

}  // namespace pixelhort::stealth
