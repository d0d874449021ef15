#pragma once
// The codec's process-wide tables for the benchmarks: the shipped Q tables and the Huffman tables,
// set up once.
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>

#include <cstdio>
#include <string>

namespace CodecBench {

// False (and the reason on standard error) when the Q tables do not load.
inline bool setUpCodecTables() {
    static const bool ready = [] {
        std::string error;
        const auto config = Codec::CodecConfig::fromPath((std::string(CODEC_RESOURCE_DIR) + "/qtables.json").c_str(), &error);
        if (!config || !QVInitQTables(*config, &error)) {
            std::fprintf(stderr, "codec tables: %s\n", error.c_str());
            return false;
        }
        QVHuffInitEncode();
        QVHuffInitDecode();
        return true;
    }();
    return ready;
}

}  // namespace CodecBench
