// format_docs DIR: writes the format docs of the four data files into DIR:
// formats.md, one Markdown map per file, and one SVG byte map per file
// (ZAVBBS.svg, ...). Everything is printed from the layout tables and the
// pairing the mappers use, so the docs can say nothing the code doesn't do.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/data_files.h"

namespace b1tob2 {
namespace {

using enum FieldKind;

// The pieces one after the other.
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string whole;
  for (const std::string_view piece : pieces) whole.append(piece);
  return whole;
}

// One data file: its two layouts and the steps from one to the other.
struct FileFormat {
  std::string name;    // "ZAVBBS.DAT"
  std::string stem;    // "ZAVBBS": the name of its picture
  std::string record;  // "BBS record"
  bool manyRecords;
  int beta1Length;
  int beta2Length;
  std::vector<Field> beta1;
  std::vector<Field> beta2;
  std::vector<FieldMove> moves;
};

// The four files in the order the tool converts them, as its table of data
// files describes them.
std::vector<FileFormat> allFormats() {
  std::vector<FileFormat> formats;
  for (const DataFile& file : kDataFiles) {
    formats.push_back({std::string(file.name),
                       std::string(file.name.substr(0, file.name.find('.'))),
                       std::string(file.recordName),
                       file.kind == FileKind::kManyRecords,
                       file.beta1.length,
                       file.beta2.length,
                       {file.beta1.fields.begin(), file.beta1.fields.end()},
                       {file.beta2.fields.begin(), file.beta2.fields.end()},
                       {file.moves.begin(), file.moves.end()}});
  }
  return formats;
}

// What a field holds, for the tables.
std::string kindName(const Field& field) {
  switch (field.kind) {
    case kText: return cat({"text, ", std::to_string(field.capacity), " characters"});
    case kBlock: return field.width == 8 ? "Block8" : cat({std::to_string(field.width / 8), " × Block8"});
    case kByte: return "byte";
    case kWord: return "word";
    case kDropped: return "not carried over";
    case kReserved: return "reserve, always 0";
  }
  return "?";
}

// The labels of a field inside its bar, longest first.
std::vector<std::string> labelsOf(const Field& field) {
  const std::string bytes = cat({std::to_string(field.width), " bytes"});
  const std::string blocks = std::to_string(field.width / 8);
  switch (field.kind) {
    case kText: {
      const std::string capacity = std::to_string(field.capacity);
      return {cat({"text ", capacity}), cat({"T", capacity})};
    }
    case kBlock:
      if (field.width == 8) return {"Block8"};
      return {cat({blocks, "×Block8"}), cat({blocks, "×B8"})};
    case kByte: return {"B"};
    case kWord: return {"W"};
    case kDropped: return {cat({"dropped, ", bytes}), "dropped"};
    case kReserved: return {cat({"zero, ", bytes}), "zero"};
  }
  return {};
}

// The width of `text` in characters (UTF-8).
std::size_t columns(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The bytes of the fields whose kind is `wanted`.
int bytesOfKind(const std::vector<Field>& fields, bool wanted(FieldKind)) {
  int total = 0;
  for (const Field& field : fields) {
    if (wanted(field.kind)) total += field.width;
  }
  return total;
}
bool isDropped(FieldKind kind) { return kind == kDropped; }
bool isReserved(FieldKind kind) { return kind == kReserved; }
bool isCarried(FieldKind kind) { return kind != kDropped && kind != kReserved; }

// The step that carries the Beta 1 field at `offset`, or none (dropped).
const FieldMove* moveFrom(const FileFormat& format, int offset) {
  for (const FieldMove& move : format.moves) {
    if (move.kind != kReserved && move.from == offset) return &move;
  }
  return nullptr;
}

// A run of carried fields that lie side by side in both layouts: they all
// move by the same distance.
struct Band {
  int from;
  int to;
  int width;
};

std::vector<Band> bandsOf(const FileFormat& format) {
  std::vector<Band> bands;
  for (const FieldMove& move : format.moves) {
    if (move.kind == kReserved) continue;
    if (!bands.empty() && bands.back().from + bands.back().width == move.from &&
        bands.back().to + bands.back().width == move.to) {
      bands.back().width += move.width;
    } else {
      bands.push_back({move.from, move.to, move.width});
    }
  }
  return bands;
}

std::string signedBytes(int distance) {
  return cat({distance < 0 ? "−" : "+", std::to_string(distance < 0 ? -distance : distance)});
}

// ---- formats.md ----------------------------------------------------------

void writeMarkdown(std::ostream& out, const std::vector<FileFormat>& formats) {
  out << "# Record formats\n\n"
         "Written by `format-docs` from the layout tables in `src/layouts/`, the very\n"
         "tables the converter uses; do not edit it by hand.\n"
         "`cmake --build --preset debug --target format-docs` writes it and the byte\n"
         "maps anew, and the test `format_docs_current` fails while they differ from\n"
         "the tables.\n\n"
         "Offsets and sizes are in bytes from the start of a record; records are\n"
         "packed, with no gaps. A text field is a length byte followed by as many\n"
         "characters as its capacity; the converter copies the length (cut to the\n"
         "capacity) and that many characters. A word is 2 bytes, little-endian. A\n"
         "Block8 is 8 bytes copied as they are. Bytes and words are copied\n"
         "unchanged. Every Beta 2 record ends in a reserve that the converter sets\n"
         "to 0.\n\n"
         "The Beta 2 bytes after a text's length are not written from the record\n"
         "being converted: each file's records are built one after the other in the\n"
         "same buffer, so those bytes repeat the characters that earlier records of\n"
         "the file left there, and are 0 where no earlier record reached that far\n"
         "(always in the first record, and so in the one-record files). A short\n"
         "text after a longer one is followed by the rest of the longer one: an\n"
         "area named `Programming` (length 11) and then one named `General`\n"
         "(length 7) give the second Beta 2 record the length 7, `General`, then\n"
         "`ming` and zeros. The Beta 1 bytes after a text's length are never\n"
         "carried over.\n\n"
         "| File | Records | Beta 1 record | Beta 2 record | Carried over | Dropped | Zeroed reserve |\n"
         "|---|---|---:|---:|---:|---:|---:|\n";
  for (const FileFormat& format : formats) {
    out << "| `" << format.name << "` | " << (format.manyRecords ? "any number" : "one") << " | " << format.beta1Length
        << " | " << format.beta2Length << " | " << bytesOfKind(format.beta1, isCarried) << " | "
        << bytesOfKind(format.beta1, isDropped) << " | " << bytesOfKind(format.beta2, isReserved) << " |\n";
  }
  for (const FileFormat& format : formats) {
    out << "\n## " << format.name << "\n\n"
        << (format.manyRecords ? "Any number of " : "One ") << format.record << (format.manyRecords ? "s" : "") << ": "
        << format.beta1Length << (format.manyRecords ? " bytes each" : " bytes") << " in Beta 1, " << format.beta2Length
        << " bytes in Beta 2.\n\n"
        << "![Byte map of " << format.name << "](" << format.stem << ".svg)\n\n"
        << "| Beta 1 offset | Bytes | Field | Beta 2 offset |\n"
        << "|---:|---:|---|---|\n";
    for (const Field& field : format.beta1) {
      out << "| " << field.offset << " | " << field.width << " | " << kindName(field) << " | ";
      if (const FieldMove* move = moveFrom(format, field.offset)) {
        out << move->to;
        if (move->to != move->from) out << " (" << signedBytes(move->to - move->from) << ")";
      } else {
        out << "dropped";
      }
      out << " |\n";
    }
    for (const Field& field : format.beta2) {
      if (field.kind != kReserved) continue;
      out << "| | " << field.width << " | " << kindName(field) << " | " << field.offset << " to "
          << field.offset + field.width - 1 << " |\n";
    }
  }
}

// ---- byte maps -----------------------------------------------------------

constexpr double kLeft = 20;
constexpr double kBarWidth = 960;  // the Beta 1 record; Beta 2 has the same scale
constexpr double kBeta1Top = 78;
constexpr double kBeta2Top = 198;
constexpr double kBarHeight = 40;
constexpr double kCharWidth = 6.6;  // of an 11 px sans-serif label, generously

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

const char* fillOf(FieldKind kind) {
  switch (kind) {
    case kText: return "#4e79a7";
    case kBlock: return "#59a14f";
    case kByte: return "#f28e2b";
    case kWord: return "#b6442f";
    case kDropped: return "url(#dropped)";
    case kReserved: return "#f1e3a0";
  }
  return "#000";
}

const char* inkOn(FieldKind kind) { return kind == kDropped || kind == kReserved ? "#222" : "#fff"; }

class ByteMap {
 public:
  explicit ByteMap(const FileFormat& format) : format_(format), scale_(kBarWidth / format.beta1Length) {}

  std::string render() {
    out_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"336\" "
            "viewBox=\"0 0 1000 336\" font-family=\"DejaVu Sans, Verdana, sans-serif\" "
            "font-size=\"11\">\n"
            "<defs><pattern id=\"dropped\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#e4e4e4\"/>"
            "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#9a9a9a\" stroke-width=\"2.5\"/>"
            "</pattern></defs>\n"
            "<rect width=\"1000\" height=\"336\" fill=\"#fff\"/>\n";
    text(kLeft, 22,
         cat({format_.name, ": ", format_.manyRecords ? "any number of " : "one ", format_.record,
              format_.manyRecords ? "s" : ""}),
         "start", "font-size=\"15\" font-weight=\"bold\"");
    text(kLeft, 42, cat({"Beta 1 record, ", std::to_string(format_.beta1Length), " bytes"}), "start",
         "font-size=\"12\"");
    text(kLeft, 294, cat({"Beta 2 record, ", std::to_string(format_.beta2Length), " bytes"}), "start",
         "font-size=\"12\"");
    for (const Band& band : bandsOf(format_)) drawBand(band);
    drawBar(format_.beta1, kBeta1Top);
    drawBar(format_.beta2, kBeta2Top);
    drawOffsets(marksOf(format_.beta1, format_.beta1Length, true), kBeta1Top, -1);
    drawOffsets(marksOf(format_.beta2, format_.beta2Length, false), kBeta2Top + kBarHeight, +1);
    drawLegend(312);
    out_ << "</svg>\n";
    return out_.str();
  }

 private:
  double x(int offset) const { return kLeft + offset * scale_; }

  void text(double left, double baseline, const std::string& content, const char* anchor, const std::string& extra = "",
            const char* ink = "#222") {
    out_ << "<text x=\"" << number(left) << "\" y=\"" << number(baseline) << "\" text-anchor=\"" << anchor
         << "\" fill=\"" << ink << "\"" << (extra.empty() ? "" : " ") << extra << ">" << content << "</text>\n";
  }

  void rect(double left, double top, double width, double height, const char* fill, const char* extra = "") {
    out_ << "<rect x=\"" << number(left) << "\" y=\"" << number(top) << "\" width=\"" << number(width) << "\" height=\""
         << number(height) << "\" fill=\"" << fill << "\"" << extra << "/>\n";
  }

  // One bar: every field in its kind's colour, labelled where the label fits.
  void drawBar(const std::vector<Field>& fields, double top) {
    for (const Field& field : fields) {
      const double width = field.width * scale_;
      rect(x(field.offset), top, width, kBarHeight, fillOf(field.kind), " stroke=\"#fff\" stroke-width=\"0.5\"");
      for (const std::string& label : labelsOf(field)) {
        if (static_cast<double>(columns(label)) * kCharWidth + 4 > width) continue;
        text(x(field.offset) + width / 2, top + kBarHeight / 2 + 4, label, "middle", "", inkOn(field.kind));
        break;
      }
    }
    rect(kLeft, top, x(fields.back().offset + fields.back().width) - kLeft, kBarHeight, "none",
         " stroke=\"#222\" stroke-width=\"1\"");
  }

  // A band from a run of Beta 1 fields down to where they land in Beta 2,
  // labelled with the distance they move.
  void drawBand(const Band& band) {
    const double top = kBeta1Top + kBarHeight;
    const double bottom = kBeta2Top;
    out_ << "<polygon points=\"" << number(x(band.from)) << "," << number(top) << " "
         << number(x(band.from + band.width)) << "," << number(top) << " " << number(x(band.to + band.width)) << ","
         << number(bottom) << " " << number(x(band.to)) << "," << number(bottom)
         << "\" fill=\"#7f9fcf\" fill-opacity=\"0.35\" stroke=\"#4e79a7\" stroke-width=\"0.8\"/>\n";
    const std::string moved = cat({": to ", std::to_string(band.to), " (", signedBytes(band.to - band.from), ")"});
    const std::string label = cat({"bytes ", std::to_string(band.from), "–", std::to_string(band.from + band.width - 1),
                                   band.to == band.from ? ": same offsets" : moved});
    const double middle = (top + bottom) / 2 + 4;
    const double labelWidth = static_cast<double>(columns(label)) * kCharWidth;
    if (labelWidth + 8 <= band.width * scale_) {
      text((x(band.from) + x(band.to + band.width)) / 2, middle, label, "middle");
    } else {
      // Beside the band, right of its middle.
      const double right = (x(band.from + band.width) + x(band.to + band.width)) / 2;
      text(right + 6, middle, label, "start");
    }
  }

  // Offset labels at `marks` along a bar's edge at `edge`: `side` -1 puts
  // them above it, +1 below. A label too close to the one before it moves
  // one row further out.
  void drawOffsets(std::vector<int> marks, double edge, int side) {
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    double lastX = -1000;
    for (const int mark : marks) {
      const double at = x(mark);
      const int row = at - lastX < 34 ? 1 : 0;
      if (row == 0) lastX = at;
      const double tickEnd = edge + side * (6 + 14.0 * row);
      out_ << "<line x1=\"" << number(at) << "\" y1=\"" << number(edge) << "\" x2=\"" << number(at) << "\" y2=\""
           << number(tickEnd) << "\" stroke=\"#222\" stroke-width=\"0.8\"/>\n";
      text(at, side < 0 ? tickEnd - 2 : tickEnd + 10, std::to_string(mark), "middle");
    }
  }

  // Where the mapping changes in `fields`: the record's ends, the start of
  // every band (its Beta 1 or Beta 2 side) and of every dropped range or
  // reserve.
  std::vector<int> marksOf(const std::vector<Field>& fields, int length, bool beta1) const {
    std::vector<int> marks{0, length};
    for (const Band& band : bandsOf(format_)) marks.push_back(beta1 ? band.from : band.to);
    for (const Field& field : fields) {
      if (!isCarried(field.kind)) marks.push_back(field.offset);
    }
    return marks;
  }

  void drawLegend(double top) {
    struct Entry {
      FieldKind kind;
      const char* label;
    };
    const Entry entries[] = {{kText, "text of N characters (TN)"},
                             {kBlock, "Block8 (N×B8: N in a row)"},
                             {kByte, "byte (B)"},
                             {kWord, "word (W)"},
                             {kDropped, "not carried over"},
                             {kReserved, "reserve, set to 0"}};
    double left = kLeft;
    for (const Entry& entry : entries) {
      rect(left, top, 14, 14, fillOf(entry.kind), " stroke=\"#222\" stroke-width=\"0.5\"");
      text(left + 19, top + 11, entry.label, "start");
      left += 19 + static_cast<double>(columns(entry.label)) * kCharWidth + 18;
    }
  }

  const FileFormat& format_;
  double scale_;
  std::ostringstream out_;
};

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  file.close();
  if (!file) std::cerr << "format_docs: can't write " << path << "\n";
  return static_cast<bool>(file);
}

}  // namespace
}  // namespace b1tob2

int main(int argc, char** argv) {
  using namespace b1tob2;
  if (argc != 2) {
    std::cerr << "usage: format_docs DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<FileFormat> formats = allFormats();
  std::ostringstream markdown;
  writeMarkdown(markdown, formats);
  bool written = writeFile(cat({dir, "/formats.md"}), markdown.str());
  for (const FileFormat& format : formats) {
    written = writeFile(cat({dir, "/", format.stem, ".svg"}), ByteMap(format).render()) && written;
  }
  return written ? 0 : 1;
}
