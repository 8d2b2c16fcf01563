// The settings file as the Windows program leaves it, for the Wine tests that read it back.
#pragma once

#include <iterator>
#include <string>
#include <vector>

namespace quorvel::wine {

// The 13 key lines a run writes from the defaults, in row order.
inline const char* const kDefaultLines[] = {
    "version=3",          "Allow GL NVIDIA=1",          "Allow GL AMD=1",          "Allow GL Intel=0",
    "Allow VK NVIDIA=1",  "Allow VK AMD=1",             "Allow VK Intel=0",        "GL NV driver date=20211026",
    "GL AMD driver date=20211203", "GL Intel driver date=20210820", "VK NV driver date=20220210",
    "VK AMD driver date=20220428", "VK Intel driver date=20220601",
};

// The file's lines, whichever encoding and line ends the profile functions chose.
inline std::vector<std::string> LinesOf(const std::string& bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
    } else {
        text = bytes;
    }
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The whole file a run writes where it found none: the section and the 13 key lines.
inline std::vector<std::string> DefaultFileLines() {
    std::vector<std::string> lines{"[quorvel]"};
    lines.insert(lines.end(), std::begin(kDefaultLines), std::end(kDefaultLines));
    return lines;
}

}  // namespace quorvel::wine
