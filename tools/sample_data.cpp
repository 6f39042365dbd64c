/*
 * Draws random Beta 1 records from word lists and either returns them as bytes or writes them to
 * the four data files. Each record starts as noise, and its known fields are then laid over it at
 * fixed offsets, so the unset ranges hold arbitrary bytes as a converter might meet them. One
 * generator supplies every random choice in turn, so each draw depends on how many came before it:
 * an extra draw anywhere changes all the data after it. The in-memory and the on-disk path share
 * the same record methods.
 */
#include "sample_data.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace b1tob2::sample {
namespace {

constexpr const char* kFirstNames[] = {
    "Ann",   "Bart", "Carla",   "Dirk",  "Els",  "Frank",  "Greta",   "Hans", "Ines", "Joost",
    "Karin", "Leo",  "Marieke", "Niels", "Olga", "Pieter", "Quinten", "Rosa", "Sven", "Tamara",
};
constexpr const char* kLastNames[] = {
    "de Vries",     "Jansen", "Bakker",    "Visser",   "Smit",        "Meijer",  "de Boer", "Mulder",
    "van den Berg", "Dekker", "Vermeulen", "Hendriks", "van Leeuwen", "Brouwer", "Kok",
};
constexpr const char* kBoardWords[] = {
    "Midnight", "Harbour", "Copper", "Lighthouse", "Northern",  "Quiet", "Electric", "Silver",
    "Windmill", "Dune",    "Polder", "Canal",      "Starlight", "Foggy", "Iron",
};
constexpr const char* kBoardKinds[] = {"BBS", "Lounge", "Exchange", "Board", "Online", "Link"};
constexpr const char* kTowns[] = {
    "Rotterdam, The Netherlands",
    "Gent, Belgium",
    "Leeds, United Kingdom",
    "Aarhus, Denmark",
    "Utrecht",
    "Lyon, France",
    "Graz, Austria",
    "Bergen, Norway",
};
constexpr const char* kTopics[] = {
    "General Chat",
    "Programming",
    "Pascal",
    "Assembler",
    "Games",
    "Hardware",
    "Modems",
    "Sysop Corner",
    "Buy and Sell",
    "Music",
    "Amateur Radio",
    "Utilities",
    "Graphics",
    "Local News",
    "Help Desk",
    "Net Mail",
    "Echo: Fidonet Dutch",
    "Uploads",
};
constexpr const char* kDirectories[] = {
    "MSGS", "FILES", "TEXT", "MENUS", "DOORS", "UPLOAD", "NODELIST", "LOGS", "TEMP", "ECHO",
};
constexpr const char* kArchivers[] = {
    "PKZIP -ex", "PKUNZIP -o", "ARJ a -e -y", "ARJ e -y",     "LHA a /m", "LHA e /m",
    "PAK A",     "ZOO a:",     "ARC a",       "RAR a -ep -y", "UC2 A",    "HA a21",
};
constexpr const char* kPasswordWords[] = {
    "harbor", "copper", "tulip",  "falcon",  "orbit", "maple",
    "quartz", "nimbus", "cobalt", "saffron", "ember", "glacier",
};

// `count` records of `Length` bytes, each drawn by `draw`.
template <std::size_t Length, typename Draw>
std::vector<std::uint8_t> drawRecords(std::size_t count, Draw draw) {
  // A count of 0 gives an empty vector, which is a file without records.
  std::vector<std::uint8_t> bytes(count * Length);
  for (std::size_t i = 0; i < count; ++i) {
    draw(std::span<std::uint8_t, Length>(bytes.data() + i * Length, Length));
  }
  return bytes;
}

// Writes `count` records, each drawn by `draw` into a block-sized buffer,
// to `path`.
template <std::size_t Length, typename Draw>
bool writeRecords(const std::string& path, std::size_t count, Draw draw, std::string& error) {
  // Mode "wb" empties a file that exists already. The pointer closes the file on the early returns
  // below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    error = "can't create " + path + ": " + std::strerror(errno);
    return false;
  }
  // Whole records only, so none straddles two blocks. Length must not exceed 1 MiB: with 0 records
  // per block the loop below would never advance.
  constexpr std::size_t kPerBlock = (std::size_t{1} << 20) / Length;
  std::vector<std::uint8_t> block(kPerBlock * Length);
  // With 1000-byte records a block holds 1048, so 2500 records go out as 1048, 1048 and 404. The
  // block is reused without clearing, so `draw` has to set every byte of its record; the record
  // methods do so by starting with noise.
  for (std::size_t done = 0; done < count;) {
    const std::size_t now = std::min(kPerBlock, count - done);
    for (std::size_t i = 0; i < now; ++i) {
      draw(std::span<std::uint8_t, Length>(block.data() + i * Length, Length));
    }
    if (std::fwrite(block.data(), Length, now, file.get()) != now) {
      error = "can't write " + path + ": " + std::strerror(errno);
      return false;
    }
    done += now;
  }
  // Closing flushes what is still buffered, so a full disk may show only here. Releasing the
  // pointer first keeps the file from being closed twice.
  if (std::fclose(file.release()) != 0) {
    error = "can't write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// A value from 0 to bound - 1. The bound must be at least 1, since 0 - 1 wraps around to the
// largest 32-bit value.
std::uint32_t Generator::below(std::uint32_t bound) {
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
}

void Generator::noise(std::span<std::uint8_t> bytes) {
  // One draw per byte, of which the low 8 bits are kept.
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random_());
}

// The list must not be empty, because its size is the bound of the draw.
std::string Generator::pick(std::span<const char* const> words) {
  return words[below(static_cast<std::uint32_t>(words.size()))];
}

std::string Generator::personName() { return pick(kFirstNames) + " " + pick(kLastNames); }

// Writes a length byte and up to `capacity` characters. Callers pass the record from the field's
// start to the record's end, so only `capacity` keeps the writes out of the next field. It must be
// below 255 to leave room for the damaged lengths.
void Generator::text(std::span<std::uint8_t> field, std::size_t capacity, const std::string& value) {
  // What an editor left behind: nothing, or characters of an older, longer
  // value (here: noise), as real files hold them.
  if (below(2) == 0) {
    std::fill(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(capacity) + 1, 0);
  } else {
    noise(field.first(capacity + 1));
  }
  // A longer value is cut to the capacity; after a shorter one the zeros or noise from above stay
  // in place.
  const std::size_t length = std::min(value.size(), capacity);
  std::memcpy(field.data() + 1, value.data(), length);
  field[0] = static_cast<std::uint8_t>(length);
  // Now and then a damaged length byte above the capacity.
  if (below(40) == 0) {
    // For a capacity of 40 this gives 41 + (0 to 214), so 41 to 255. The characters stay as they
    // are; only the length is wrong.
    field[0] = static_cast<std::uint8_t>(capacity + 1 + below(static_cast<std::uint32_t>(255 - capacity)));
  }
}

void Generator::bbsRecord(std::span<std::uint8_t, kBbsLength> record) {
  noise(record);  // every range that is not written below is noise
  const std::string board = pick(kBoardWords) + " " + pick(kBoardWords) + " " + pick(kBoardKinds);
  text(record.subspan(0), 40, board);
  text(record.subspan(41), 40, personName());
  text(record.subspan(82), 50, pick(kTowns));
  // Six fields of 61 bytes, a length byte and 60 characters each: the last starts at 518 and ends
  // just before byte 579.
  for (std::size_t i = 0; i < 6; ++i) {
    text(record.subspan(213 + 61 * i), 60, "C:\\ZAV\\" + pick(kDirectories) + "\\");
  }
  record[579] = static_cast<std::uint8_t>(1 + below(8));  // nodes
  record[580] = static_cast<std::uint8_t>(below(2));
  text(record.subspan(581), 3, below(2) == 0 ? "ZAV" : "BBS");
  text(record.subspan(585), 60, "C:\\ZAV\\" + pick(kDirectories) + "\\WELCOME.ANS");
  text(record.subspan(646), 60, "D:\\" + pick(kDirectories) + "\\" + pick(kDirectories) + "\\");
  record[707] = static_cast<std::uint8_t>(below(256));
  text(record.subspan(708), 60, "Welcome to " + board + "!");
}

void Generator::areaRecord(std::span<std::uint8_t, kAreaLength> record) {
  // This has to come first, as it covers the whole record and would wipe out the fields.
  noise(record);
  text(record.subspan(0), 30, pick(kTopics));
  // One of 0, 10, 20 and so on up to 100.
  record[289] = static_cast<std::uint8_t>(below(11) * 10);  // access level
  record[290] = static_cast<std::uint8_t>(below(4));
}

void Generator::compRecord(std::span<std::uint8_t, kCompLength> record) {
  noise(record);
  for (std::size_t k = 0; k < 12; ++k) {
    // About one entry in six is empty, with length 0.
    text(record.subspan(41 * k), 40, below(6) == 0 ? std::string() : pick(kArchivers));
  }
}

void Generator::passRecord(std::span<std::uint8_t, kPassLength> record) {
  noise(record);
  // The longest result, such as "saffron-glacier99", has 17 characters and fits the 20. Bytes 0 to
  // 7 before it stay noise.
  text(record.subspan(8), 20, pick(kPasswordWords) + "-" + pick(kPasswordWords) + std::to_string(below(100)));
  record[29] = static_cast<std::uint8_t>(below(11) * 10);
}

std::vector<std::uint8_t> Generator::bbsFile() {
  return drawRecords<kBbsLength>(1, [&](auto record) { bbsRecord(record); });
}

std::vector<std::uint8_t> Generator::areaFile(std::size_t count) {
  return drawRecords<kAreaLength>(count, [&](auto record) { areaRecord(record); });
}

std::vector<std::uint8_t> Generator::compFile() {
  return drawRecords<kCompLength>(1, [&](auto record) { compRecord(record); });
}

std::vector<std::uint8_t> Generator::passFile(std::size_t count) {
  return drawRecords<kPassLength>(count, [&](auto record) { passRecord(record); });
}

bool writeDataSet(const std::string& dir, std::size_t areas, std::size_t passes, std::uint32_t seed,
                  std::string& error) {
  Generator generator(seed);
  const std::string prefix = dir.empty() ? std::string() : dir + "/";
  // The first failure ends the chain, with `error` set and the files written so far left in place.
  // All four share one generator, so a different number of areas also changes the two files after
  // them, even with the same seed.
  return writeRecords<kBbsLength>(
             prefix + "ZAVBBS.DAT", 1, [&](auto record) { generator.bbsRecord(record); }, error) &&
         writeRecords<kAreaLength>(
             prefix + "ZAVAREAS.DAT", areas, [&](auto record) { generator.areaRecord(record); }, error) &&
         writeRecords<kCompLength>(
             prefix + "ZAVCOMP.DAT", 1, [&](auto record) { generator.compRecord(record); }, error) &&
         writeRecords<kPassLength>(
             prefix + "ZAVPASS.DAT", passes, [&](auto record) { generator.passRecord(record); }, error);
}

}  // namespace b1tob2::sample
