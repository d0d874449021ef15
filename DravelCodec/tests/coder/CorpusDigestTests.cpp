// Every tile of the benchmark's screen corpus at every quality state: the coefficient streams and
// the decoded pixels must keep the digests recorded here, whatever kernels encode (this process's
// QV_SIMD) and whichever kernel level decodes (all of them, in this process). A faster kernel
// that changes one bit anywhere changes a digest.
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVTileCoder.h>
#include <FastLZ/fastlz.h>
#include <gtest/gtest.h>

#include "CoderTestSupport.h"
#include "QVCodecKernels.h"
#include "QVTileDecoding.h"
#include "ScreenCorpus.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Fnv1a {
    uint64_t value = 14695981039346656037ull;
    void add(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) value = (value ^ data[i]) * 1099511628211ull;
    }
};

struct Digests {
    uint64_t stream, pixels;
};

// Recorded from the scalar kernels; one line per content kind and quality state.
const std::map<std::pair<std::string, uint32_t>, Digests>& recorded() {
    static const std::map<std::pair<std::string, uint32_t>, Digests> table = {
        {{"gradient", 0}, {0xf0492b8ddfdd2a4eull, 0xb7a5342438f9078cull}},
        {{"gradient", 1}, {0xdc5d38223ab74499ull, 0x2587ea103c446b88ull}},
        {{"gradient", 2}, {0x09050750a0640685ull, 0x16d3eae785f20a8full}},
        {{"gradient", 3}, {0x1130975baf46b1ffull, 0xd1052da95408940full}},
        {{"gradient", 4}, {0xcc1ab835b9a9972bull, 0x296edaa30b75fd95ull}},
        {{"gradient", 5}, {0x8379dec7f7c848d5ull, 0x34b4ae4ba90567e5ull}},
        {{"gradient", 6}, {0xff71e4c209a08775ull, 0x1ed6dd219d6b2655ull}},
        {{"gradient", 7}, {0xe8fe8c5a612847e4ull, 0xf7261491fcea9975ull}},
        {{"gradient", 8}, {0xe67906af596fc672ull, 0x24ed3a6b0ebf6da5ull}},
        {{"interface", 0}, {0xdf65fb887b75d0f3ull, 0xc6aa4598cd6ede18ull}},
        {{"interface", 1}, {0xf427459f2a77451aull, 0xb7aae167e5c654b0ull}},
        {{"interface", 2}, {0x144d6f760e279d86ull, 0x9afbaafa603bf6b3ull}},
        {{"interface", 3}, {0x2e92d192c41bcc58ull, 0x9cc179bf55b3ddb6ull}},
        {{"interface", 4}, {0xb5b8ca91446c6372ull, 0x9d426043588fe45dull}},
        {{"interface", 5}, {0x936f068cfc8d8e14ull, 0xd4b2ce8877f15b15ull}},
        {{"interface", 6}, {0x8ed3e4eebd091b14ull, 0xcf8e44e91e14f465ull}},
        {{"interface", 7}, {0x8afac23de3aff284ull, 0xa3e00037ed0f4b7dull}},
        {{"interface", 8}, {0xd9ea012cfdf5e7ffull, 0x399f14e711cf5a65ull}},
        {{"office", 0}, {0xe9ebe1e2475962bcull, 0x7f534428c563791dull}},
        {{"office", 1}, {0xcdad796314a2c3a8ull, 0xb6ba7af57fd97d5full}},
        {{"office", 2}, {0x6bae9377ea5a2fcdull, 0x8bdf8f463cb61177ull}},
        {{"office", 3}, {0x8f807fac748b6625ull, 0x49601c2080fa9248ull}},
        {{"office", 4}, {0x38f7afc62694eb9aull, 0x04cfb095de44b21dull}},
        {{"office", 5}, {0x0eb335314bf10770ull, 0xdb048f54dad6dabdull}},
        {{"office", 6}, {0x7f883c64c334b5ecull, 0xcc0b052909415b25ull}},
        {{"office", 7}, {0x421506839abafd11ull, 0x21f465f7107b475dull}},
        {{"office", 8}, {0x774e492de4f221c3ull, 0x228a00a349b81385ull}},
        {{"photo", 0}, {0x780af299681abf70ull, 0xf82348055b099385ull}},
        {{"photo", 1}, {0x7d1ca3c449e44f36ull, 0x21cb9a30c703013full}},
        {{"photo", 2}, {0xedc2ab0b33c7adb0ull, 0x4febdf6e678d55d9ull}},
        {{"photo", 3}, {0xf16f05d1644b225dull, 0x744032677be474b0ull}},
        {{"photo", 4}, {0xac67342cf4d7a6acull, 0x1d4cbb5986aed5edull}},
        {{"photo", 5}, {0xf474645eb3ec7585ull, 0x2ebcb0667b5e735dull}},
        {{"photo", 6}, {0x57fa536ce0fa12b6ull, 0xb6c5d7aa285e7c45ull}},
        {{"photo", 7}, {0x1b71d2760788587eull, 0x3797aa20cd90f47dull}},
        {{"photo", 8}, {0xa79bb18c3feed3bcull, 0xc69c3f8c79aa84a5ull}},
        {{"plot", 0}, {0xeb9d5fa305cf7318ull, 0x2ad81f016b3a5ebaull}},
        {{"plot", 1}, {0x440c25ec77356b02ull, 0xc64e085a5e5640e5ull}},
        {{"plot", 2}, {0x72b578c87bbdc79full, 0x5e1ebc3f7e1a9014ull}},
        {{"plot", 3}, {0x426b0206b29de8a6ull, 0xdf8be5017ffb31c9ull}},
        {{"plot", 4}, {0x4fba704d1c68566full, 0x33b55ba0ddf99335ull}},
        {{"plot", 5}, {0x404f6f76d82305c2ull, 0xb05872c654bb04b5ull}},
        {{"plot", 6}, {0xe28a6762abf07319ull, 0x050f57a601ff308dull}},
        {{"plot", 7}, {0x8d6080b157969a1aull, 0x26a2018772cb0225ull}},
        {{"plot", 8}, {0xe756b89b016b1903ull, 0x3ad5dcd920b6d065ull}},
        {{"spreadsheet", 0}, {0x517c4ad109adea06ull, 0xaab5ded4bd172288ull}},
        {{"spreadsheet", 1}, {0x1fff4e76300b46fcull, 0x0390d734497b0b6aull}},
        {{"spreadsheet", 2}, {0x5b31a0f59bd80bc9ull, 0x3b94da42f7528793ull}},
        {{"spreadsheet", 3}, {0x7258cb279e9a7694ull, 0xe64d1734beae423cull}},
        {{"spreadsheet", 4}, {0xc127e8d88e262abfull, 0xb944b80b485c0215ull}},
        {{"spreadsheet", 5}, {0xbd9f6dbc0702e10aull, 0x045ab188f4e839a5ull}},
        {{"spreadsheet", 6}, {0x7cf2e700f7b7e787ull, 0x8cb0f1010a00d58dull}},
        {{"spreadsheet", 7}, {0x59ed35c39e423793ull, 0x3b786a172f1f64edull}},
        {{"spreadsheet", 8}, {0xc9ef4846db210f4dull, 0x1cd580e4799a2b05ull}},
        {{"terminal", 0}, {0x5da2bd052e37f0aaull, 0xe1b0fbb6f9a14047ull}},
        {{"terminal", 1}, {0x4dae074f2a09ccc2ull, 0xd4f526e64e35e3d4ull}},
        {{"terminal", 2}, {0xc2a5bb7f0b3c56fdull, 0x1c17523814c6920bull}},
        {{"terminal", 3}, {0x45d2778156d8cfdaull, 0x29b3bf4327369618ull}},
        {{"terminal", 4}, {0x81634a26c66fb935ull, 0x0f0f75dcc262d355ull}},
        {{"terminal", 5}, {0x65c9c8e816407051ull, 0xdbb64950032cc3f5ull}},
        {{"terminal", 6}, {0xa776ff63582443f7ull, 0xcd699b84f80feb9dull}},
        {{"terminal", 7}, {0x987b7b5931c16067ull, 0xb6ed537102a7584dull}},
        {{"terminal", 8}, {0xefcbc24cc5311273ull, 0x5c4b8dc0c774ffe5ull}},
        {{"text", 0}, {0xb3ef7de1ab050da1ull, 0xa14e26cf2fbba32bull}},
        {{"text", 1}, {0xcacca1fbbf9e9e52ull, 0x0160209675292d9dull}},
        {{"text", 2}, {0x04a3c7353baea8beull, 0x60b30667888d7789ull}},
        {{"text", 3}, {0x5404f955c2098619ull, 0xb60daca47cc20ce7ull}},
        {{"text", 4}, {0x97b14327e95f313full, 0xd2275bb7c0ec8cedull}},
        {{"text", 5}, {0xffeceb38761c57cdull, 0x219f1084f1901a7dull}},
        {{"text", 6}, {0x6add8852d77b8dfaull, 0x2417094c89093b9dull}},
        {{"text", 7}, {0xd1a3239eb18ec9e3ull, 0xe196ac8f33f44b35ull}},
        {{"text", 8}, {0xcd5ccb495942a469ull, 0xdbcb2039ebcc1345ull}},
    };
    return table;
}

std::vector<const QVCodecKernels*> kernelLevels() {
    std::vector<const QVCodecKernels*> out;
    for (QVSIMDLevel level : {QVSIMDLevel::None, QVSIMDLevel::SSE2, QVSIMDLevel::AVX2, QVSIMDLevel::AVX512})
        if (level <= QVSIMDLevelSupported()) out.push_back(&QVCodecKernelsFor(level));
    return out;
}

}  // namespace

TEST(CorpusDigest, StreamsAndPixelsAtEveryStateAndKernelLevel) {
    CoderTest::loadShippedTables();
    QVTileCoderSetLogHandler(nullptr);
    const std::vector<CodecBench::CorpusTile> corpus = CodecBench::makeScreenCorpus();
    const std::vector<const QVCodecKernels*> levels = kernelLevels();
    std::map<std::pair<std::string, uint32_t>, Digests> seen;
    std::map<std::pair<std::string, uint32_t>, std::vector<Fnv1a>> pixelsByLevel;
    std::vector<uint8_t> stream(QVTileMaxDecodedStream);
    for (QVQualityState state = 0; state < QVQualityStateCount; ++state) {
        const QVQualityTuple quality = QVQQualityTupleFromQualityState(state);
        std::map<std::string, Fnv1a> streams;
        for (size_t i = 0; i < corpus.size(); ++i) {
            const std::string kind = CodecBench::contentKindName(corpus[i].kind);
            auto source = std::make_unique<QVTileI>();
            QVCreateTileI(int32_t(i % 8), int32_t(i / 8 % 8), corpus[i].bgra.data(), 1, false, source.get());
            QVCompressedTile* encoded = QVEncodeTileI(source.get(), quality);
            ASSERT_NE(encoded, nullptr) << kind << " tile " << i << " state " << state;
            const int streamLength = fastlz_decompress(encoded->data + QVTileHeaderSize,
                                                       int(encoded->length - QVTileHeaderSize), stream.data(),
                                                       int(stream.size()));
            ASSERT_GT(streamLength, 0) << kind << " tile " << i << " state " << state;
            streams[kind].add(stream.data(), size_t(streamLength));
            auto& perLevel = pixelsByLevel[{kind, state}];
            perLevel.resize(levels.size());
            for (size_t l = 0; l < levels.size(); ++l) {
                auto decoded = std::make_unique<QVTileI>();
                ASSERT_EQ(QVDecodeTileIWithKernels(encoded->data, encoded->length, decoded.get(), *levels[l]),
                          QVTileDecodeResult::Decoded);
                perLevel[l].add(decoded->buffer.data, sizeof decoded->buffer.data);
            }
            QVCompressedTileFree(encoded);
        }
        for (const auto& [kind, digest] : streams) {
            const auto& perLevel = pixelsByLevel[{kind, state}];
            for (size_t l = 1; l < levels.size(); ++l)
                EXPECT_EQ(perLevel[l].value, perLevel[0].value)
                    << kind << " state " << state << " decoded with " << QVSIMDLevelName(levels[l]->level);
            seen[{kind, state}] = Digests{digest.value, perLevel[0].value};
        }
    }
    int checked = 0;
    std::string table;
    for (const auto& [key, digests] : seen) {
        char line[160];
        std::snprintf(line, sizeof line, "        {{\"%s\", %u}, {0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull}},\n",
                      key.first.c_str(), key.second, digests.stream, digests.pixels);
        table += line;
        const auto it = recorded().find(key);
        if (it == recorded().end()) continue;  // a content kind added to the corpus since
        ++checked;
        EXPECT_EQ(digests.stream, it->second.stream) << key.first << " state " << key.second << " stream";
        EXPECT_EQ(digests.pixels, it->second.pixels) << key.first << " state " << key.second << " pixels";
    }
    EXPECT_GE(checked, CodecBench::kContentKindCount * int(QVQualityStateCount));
    if (HasFailure()) std::printf("Digests of this corpus:\n%s", table.c_str());
}
