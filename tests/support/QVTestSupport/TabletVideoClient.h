#pragma once
// The tablet's end of the video channel (6) for tests: sends the client's stream messages (init,
// start, resize), takes the handshake (its size, scale and codec tables), decodes tile datagrams
// into a picture of its own and keeps, per tile, the quality state it last arrived in. Everything
// the Mac sends is checked before it sizes anything: a handshake outside the bounds below is
// refused (counted, the stream stays as it was), a tile that is too short, too long or outside the
// grid is counted and dropped.
//
// A client-role service: made with QVService::clientServiceWithChannel<TabletVideoClient>(channel 6).
// Messages arrive on receive threads and commands on the main thread; one mutex orders them, and
// filling the codec's process-wide tables (at a handshake) never overlaps decoding.
#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVGeometry.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVWriteData.h>
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVCodecTypes.h>
#include <DravelCodec/QVDecoder.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>
#include <Platform/PropertyList/PlistValue.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TabletVideoClient : public QVService {
public:
    // Bounds of what a handshake may ask for: a grid of at most 256 tiles a side and a picture of
    // at most 4096 x 4096 pixels' worth, a scale in (0, 4], tables of at most 1 MiB of text.
    static constexpr double kMaxSide = 16384;
    static constexpr uint64_t kMaxPixels = uint64_t{4096} * 4096;
    static constexpr double kMaxScale = 4;
    static constexpr size_t kMaxConfigText = size_t{1} << 20;
    // A tile datagram is a header and a FastLZ body the encoder keeps within 13,320 bytes; the
    // codec asserts (but sends) up to 32 KiB.
    static constexpr size_t kMaxTileBytes = 32768;
    static constexpr size_t kFrameTimesKept = 64;
    static constexpr uint32_t kDecoderThreads = 2;

    TabletVideoClient() { QVHuffInitDecode(); }
    ~TabletVideoClient() override {
        std::lock_guard lock(mutex_);
        if (decoder_) QVDecoderFree(decoder_);
    }

    const char* className() const override { return "TabletVideoClient"; }

    // Runs a "video-…" command; false when name is none of them. answer gets {"ok": …, …}.
    bool handleCommand(const std::string& name, const Platform::Plist::Value& command,
                       Platform::Plist::Value* answer) {
        using Platform::Plist::Dictionary;
        using Platform::Plist::Value;
        auto fail = [answer](const std::string& error) {
            *answer = Value(Dictionary{{"ok", Value(false)}, {"error", Value(error)}});
        };
        auto ok = [answer](Dictionary more = {}) {
            more["ok"] = Value(true);
            *answer = Value(std::move(more));
        };
        if (name == "video-init" || name == "video-resize") {
            const Value* size = command.find("size");
            const Value* scale = command.find("scale");
            if (!size || !size->string() || !scale || !scale->doubleValue()) {
                fail("size and scale needed");
                return true;
            }
            Dictionary payload{{"size", *size}, {"scale", Value(*scale->doubleValue())}};
            if (name == "video-init") {
                const Value* gamut = command.find("colorGamut");
                payload["colorGamut"] = Value(gamut && gamut->int64Value() ? *gamut->int64Value() : 0);
            }
            send(Value(std::move(payload)), name == "video-init" ? 0 : 3) ? ok() : fail("not sent");
            return true;
        }
        if (name == "video-start") {
            {
                // What arrives from here on is the stream this start begins (the Mac's queue
                // drains before the tablet answers a handshake, so older tiles are already in).
                std::lock_guard lock(mutex_);
                firstFrame_.reset();
                firstFrameTiles_.clear();
                std::fill(worstStates_.begin(), worstStates_.end(), -1);
                std::fill(arrivals_.begin(), arrivals_.end(), 0);
            }
            send(Value(Dictionary{}), 2) ? ok() : fail("not sent");
            return true;
        }
        if (name == "video-status") {
            std::lock_guard lock(mutex_);
            Platform::Plist::Array times;
            for (double t : frameTimesMs_) times.push_back(Value(t));
            ok(Dictionary{{"handshakes", Value(int64_t(handshakes_))},
                          {"refusedHandshakes", Value(int64_t(refusedHandshakes_))},
                          {"size", Value(QVStringFromSize(points_))},
                          {"scale", Value(double(scale_))},
                          {"width", Value(int64_t(format_.width))},
                          {"height", Value(int64_t(format_.height))},
                          {"columns", Value(int64_t(columns_))},
                          {"rows", Value(int64_t(rows_))},
                          {"tiles", Value(int64_t(tiles_))},
                          {"rejectedTiles", Value(int64_t(rejectedTiles_))},
                          {"frames", Value(int64_t(frames_))},
                          {"firstFrameTiles", Value(int64_t(firstFrame_ ? *firstFrame_ : -1))},
                          {"frameTimesMs", Value(std::move(times))}});
            return true;
        }
        if (name == "video-states") {
            std::lock_guard lock(mutex_);
            auto list = [](const auto& values) {
                Platform::Plist::Array out;
                for (auto v : values) out.push_back(Value(int64_t(v)));
                return Value(std::move(out));
            };
            ok(Dictionary{{"columns", Value(int64_t(columns_))},
                          {"rows", Value(int64_t(rows_))},
                          {"states", list(states_)},
                          {"worstStates", list(worstStates_)},
                          {"arrivals", list(arrivals_)}});
            return true;
        }
        if (name == "video-snapshot") {
            const Value* path = command.find("path");
            std::lock_guard lock(mutex_);
            if (path && path->string() && !writePPM(*path->string())) {
                fail("cannot write " + *path->string());
                return true;
            }
            ok(Dictionary{{"digest", Value(digest())}});
            return true;
        }
        if (name == "video-psnr") {
            const Value* path = command.find("reference");
            std::lock_guard lock(mutex_);
            std::string error;
            const auto psnr = path && path->string() ? psnrAgainst(*path->string(), &error) : std::nullopt;
            if (!psnr) {
                fail(path && path->string() ? error : "reference needed");
                return true;
            }
            ok(Dictionary{{"psnr", Value(*psnr)}});
            return true;
        }
        return false;
    }

    void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        std::lock_guard lock(mutex_);
        for (const auto& message : messages) {
            if (!message) continue;
            if (type != 1) {
                ++ignoredMessages_;  // the client's own types and unknown ones
                continue;
            }
            if (!takeHandshake(message->dataNoCopy())) ++refusedHandshakes_;
        }
    }

    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        std::lock_guard lock(mutex_);
        if (type != 0 || !decoder_) {
            rejectedTiles_ += messages.size();
            return;
        }
        std::vector<const uint8_t*> tiles;
        std::vector<uint32_t> lengths;
        for (const auto& message : messages) {
            QVTileBase header{};
            if (!message || message->length() > kMaxTileBytes ||
                !QVDecodeTileHeaderChecked(message->bytes(), message->length(), &header) ||
                header.column >= columns_ || header.row >= rows_) {
                ++rejectedTiles_;
                continue;
            }
            tiles.push_back(message->bytes());
            lengths.push_back(uint32_t(message->length()));
            ++tiles_;
            const size_t slot = size_t(header.row) * columns_ + header.column;
            states_[slot] = stateOf(header);
            worstStates_[slot] = std::max(worstStates_[slot], states_[slot]);
            ++arrivals_[slot];
            if (!firstFrame_) {
                firstFrameTiles_.insert(uint32_t(header.column) << 8 | header.row);
                if (header.lastTile) firstFrame_ = firstFrameTiles_.size();
            }
            if (header.lastTile) {
                ++frames_;
                frameTimesMs_.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - born_).count());
                if (frameTimesMs_.size() > kFrameTimesKept) frameTimesMs_.pop_front();
            }
        }
        // The callback copies a completed frame into picture_ while the decoder's lock is held.
        if (!tiles.empty()) QVDecoderPushTiles(decoder_, tiles.data(), lengths.data(), uint32_t(tiles.size()));
    }

private:
    bool send(const Platform::Plist::Value& payload, uint8_t type) {
        auto message = QVWriteData::writeDataWithPropertyList(payload);
        return message && streamSendMessageTypeError(message, type);
    }

    static int stateOf(const QVTileBase& header) {
        for (QVQualityState s = 0; s < QVQualityStateCount; ++s) {
            const QVQualityTuple q = QVQQualityTupleFromQualityState(s);
            if (q.qtable == header.qtable && q.scale == header.scale && q.chroma == header.chroma) return int(s);
        }
        return -1;
    }

    // A checked handshake replaces the stream: tables, size, a fresh decoder and picture.
    bool takeHandshake(std::span<const uint8_t> payload) {
        const auto plist = QVDecompress(payload);
        if (!plist) return false;
        const auto value = Platform::Plist::read(*plist);
        const auto* size = value ? value->find("size") : nullptr;
        const auto* scale = value ? value->find("scale") : nullptr;
        const auto* config = value ? value->find("codec-config") : nullptr;
        if (!size || !size->string() || !scale || !scale->doubleValue() || !config || !config->string() ||
            config->string()->size() > kMaxConfigText)
            return false;
        const Platform::Size points = QVSizeFromString(*size->string());
        const double s = *scale->doubleValue();
        if (!(points.width >= 1 && points.width <= kMaxSide && points.height >= 1 && points.height <= kMaxSide) ||
            !(s > 0 && s <= kMaxScale))
            return false;
        const QVDisplaySize agreed = QVDisplaySizeMake(uint64_t(points.width), uint64_t(points.height), float(s));
        const uint64_t w = agreed.nativeSize.width, h = agreed.nativeSize.height;
        if (w == 0 || h == 0 || w > uint64_t(kMaxSide) || h > uint64_t(kMaxSide) || w * h > kMaxPixels) return false;
        const auto tables = Codec::CodecConfig::fromText(*config->string());
        if (!tables || !tables->validate() || !QVInitQTables(*tables)) return false;

        const QVDravelFrameFormat format = QVDravelFrameFormatMake(w, h, w * 4);
        QVDecoder* decoder = QVDecoderCreateWithThreadCount(format, format, kDecoderThreads);
        if (!decoder) return false;
        if (decoder_) QVDecoderFree(decoder_);
        decoder_ = decoder;
        QVDecoderSetFrameDecodedCallback(decoder_, &TabletVideoClient::frameDecoded, this);
        format_ = format;
        points_ = points;
        scale_ = agreed.scale;
        const QVFrameNumTiles grid = QVCalculateFrameNumTiles(float(w), float(h));
        columns_ = grid.tilesX;
        rows_ = grid.tilesY;
        states_.assign(size_t(columns_) * rows_, -1);
        worstStates_.assign(states_.size(), -1);
        arrivals_.assign(states_.size(), 0);
        picture_.assign(size_t(format.totalBytes), 0);
        ++handshakes_;
        return true;
    }

    // Called inside QVDecoderPushTiles, on the pushing thread, which holds mutex_.
    static void frameDecoded(const uint8_t* pixels, uint64_t length, void* context) {
        auto* self = static_cast<TabletVideoClient*>(context);
        if (length == self->picture_.size()) std::copy(pixels, pixels + length, self->picture_.begin());
    }

    // FNV-1a over the BGRA picture, as 16 hex digits.
    std::string digest() const {
        uint64_t hash = 1469598103934665603ull;
        for (uint8_t byte : picture_) hash = (hash ^ byte) * 1099511628211ull;
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        return text;
    }

    bool writePPM(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << format_.width << " " << format_.height << "\n255\n";
        for (size_t i = 0; i + 3 < picture_.size(); i += 4) {
            const char rgb[3] = {char(picture_[i + 2]), char(picture_[i + 1]), char(picture_[i])};
            out.write(rgb, 3);
        }
        return bool(out);
    }

    // PSNR (dB, 99 when equal) of the picture against a binary PPM of the same size.
    std::optional<double> psnrAgainst(const std::string& path, std::string* error) const {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        uint64_t width = 0, height = 0, maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        if (!in || magic != "P6" || maxValue != 255) {
            *error = "not a binary PPM of 8-bit samples";
            return std::nullopt;
        }
        if (width != format_.width || height != format_.height || picture_.empty()) {
            *error = "reference size differs from the picture";
            return std::nullopt;
        }
        std::vector<char> rgb(size_t(width * height * 3));
        if (!in.read(rgb.data(), std::streamsize(rgb.size()))) {
            *error = "reference is short";
            return std::nullopt;
        }
        double sum = 0;
        for (size_t p = 0; p < size_t(width * height); ++p)
            for (int c = 0; c < 3; ++c) {
                const double d = double(uint8_t(rgb[p * 3 + size_t(c)])) - double(picture_[p * 4 + size_t(2 - c)]);
                sum += d * d;
            }
        const double mse = sum / double(width * height * 3);
        return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }

    std::mutex mutex_;
    QVDecoder* decoder_ = nullptr;
    QVDravelFrameFormat format_{};
    Platform::Size points_{};
    float scale_ = 0;
    uint32_t columns_ = 0, rows_ = 0;
    // Per tile, row-major: the quality state of the last arrival (-1 before the first), the
    // highest state and the number of arrivals since the last start or handshake.
    std::vector<int> states_;
    std::vector<int> worstStates_;
    std::vector<uint64_t> arrivals_;
    std::vector<uint8_t> picture_;  // BGRA, the last completed frame
    uint64_t handshakes_ = 0, refusedHandshakes_ = 0, ignoredMessages_ = 0;
    uint64_t tiles_ = 0, rejectedTiles_ = 0, frames_ = 0;
    std::optional<size_t> firstFrame_;  // distinct tiles up to the first end of frame after a start
    std::set<uint32_t> firstFrameTiles_;
    std::deque<double> frameTimesMs_;
    const std::chrono::steady_clock::time_point born_ = std::chrono::steady_clock::now();
};
