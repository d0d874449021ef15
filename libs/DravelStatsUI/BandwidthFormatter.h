#pragma once
// Byte rates as the statistics window shows them: "1.5 MB/s\n12 Mbps". The first line is the
// file-style byte count of n with "/s"; the second the byte count of n × 8 (saturating) with "MB"
// turned into "Mbps" and then "KB" into "Kbps" (bytes and GB stay as written). Any thread.
#include <string>

std::string bandwidthStringForBytecount(long long bytesPerSecond);
