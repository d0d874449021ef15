#pragma once
// The codec library keeps its Huffman and quantiser tables in process-wide storage that coders
// read without a lock. Every video service holds a lease for its life: the first lease builds the
// Huffman tables, the last one drops them. Building, filling and dropping the tables, and ending
// the coders that read them, happen under one process-wide lock, from whatever thread a service
// is made, started or destroyed on, so one service's teardown never races another's set-up.
#include <cstddef>
#include <mutex>
#include <string>

namespace Codec {
class CodecConfig;
}

class QVCodecTableLease {
public:
    // Builds the Huffman tables when no other lease is held.
    QVCodecTableLease();
    // Drops them when this is the last lease.
    ~QVCodecTableLease();
    QVCodecTableLease(const QVCodecTableLease&) = delete;
    QVCodecTableLease& operator=(const QVCodecTableLease&) = delete;

    // The process-wide table lock. Not recursive: a lease is neither made nor dropped under it.
    static std::unique_lock<std::mutex> lock();
    // Fills the quantiser tables from the configuration (QVInitQTables), call under lock(). Tables
    // that hold the configuration already are left alone: another service's coders may be reading
    // them. Refused tables leave the slots as they were (error set).
    static bool fillQuantiserTables(const Codec::CodecConfig& config, std::string* error);
    // Leases held in the process now.
    static size_t count();
};
