#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "io/directory.h"
#include "io/platform.h"
#include "io/record_file.h"
#include "run/data_files.h"
#include "run/plan.h"

namespace b1tob2 {

// One data file's conversion: the file and the record buffers the run
// keeps for it.
struct FileConversion : DataFile {
  std::span<std::uint8_t> beta1Buffer;  // read target for every record of the file
  std::span<std::uint8_t> beta2Buffer;  // mapped and written for every record
};

// Makes the plan of a run, or of --restore, by looking alone: it follows
// a run's steps for each data file, in the run's order, and asks the host,
// for each step that can stop a run, whether it would. Nothing is opened
// for writing and nothing is created; the directories it opens (links
// followed) are the run's own, in `directories`.
class Planner {
 public:
  // Plans for the data files `files` (in the run's order); `keepOriginals`:
  // a run with --backup.
  Planner(Platform& platform, OpenDirectories& directories, std::span<const FileConversion> files, bool keepOriginals);

  // What a run would do now, with the locks of `heldLocks` (Plan::locks
  // bits) held by this run.
  Plan conversion(unsigned heldLocks);
  // What --restore would do now with each data file's kept original: the
  // line that says so, whether it puts one back, and a refusal as the stop
  // (kRefused), which keeps every original where it is. `heldLocks` as
  // for conversion().
  Plan restore(unsigned heldLocks);
  // The check's line on the kept original of `entry`, empty when there is
  // none.
  std::string keptOriginalLine(const FileConversion& entry);

 private:
  // What a run has done before the file a plan looks at.
  struct Forecast;

  // The working directory, opened once, on first use (must succeed).
  const Directory& working();
  // Makes `out` (a FilePlan as it is made) the plan of `entry`, for a run
  // that has done `forecast`.
  void planOf(const FileConversion& entry, Forecast& forecast, FilePlan& out);
  // The steps of planOf, each false where the plan ends there: the data
  // file and a backup an interrupted replacement left looked up (`found`,
  // the entry the run opens; `recovery`, the line's words on what the run
  // puts right first; `renamedBack`, whether that is the backup renamed
  // back); then opened for reading, through its links (`linked`); then
  // what it holds.
  bool lookUpPlan(const FileConversion& entry, Forecast& forecast, FilePlan& out, std::string& found,
                  std::string& recovery, bool& renamedBack);
  bool openPlan(const FileConversion& entry, const std::string& found, bool renamedBack, const std::string& recovery,
                RecordFile& data, bool& writable, bool& linked, FilePlan& out);
  void contentsPlan(const FileConversion& entry, RecordFile& data, bool writable, const std::string& recovery,
                    Forecast& forecast, FilePlan& out);
  // The steps of a replacement of the open data file `data` (the owner, the
  // lock, a temporary file left over, the free space, the rename), as far
  // as a run that has read it as `doing` says would take them; `converted`
  // is the converted file's length (0: nothing to convert).
  void replacementPlan(const FileConversion& entry, RecordFile& data, std::string_view doing, std::uint64_t converted,
                       const std::string& recovery, Forecast& forecast, FilePlan& out);
  // The steps of replacementPlan, each false where the plan ends there
  // (`sized`: how much of the line a failed look keeps): what stands under
  // the temporary name (`length`, the length of a file left over there);
  // with --backup, a kept original beside it (`secondName`: the data file
  // itself under that name); the room on its file system for the converted
  // file (`converted` bytes, 0: none) and the rename.
  bool leftOverPlan(const FileConversion& entry, const Directory& directory, std::size_t sized, std::uint64_t& length,
                    FilePlan& out);
  bool keptOriginalPlan(const FileConversion& entry, const RecordFile& data, std::size_t sized, bool& secondName,
                        FilePlan& out);
  bool roomPlan(const RecordFile& data, std::uint64_t converted, std::uint64_t leftLength, std::size_t sized,
                Forecast& forecast, FilePlan& out);
  // Whether a run would go on past the lock of `directory`: false, with
  // what it would do instead in `held`, where it would wait or stop; else
  // `note` says what it first does with the lock file found (`forecast`
  // counts a new one it makes).
  bool foreseeLock(const Directory& directory, Forecast& forecast, FilePlan& held, std::string& note);
  // Makes `out` what --restore would do with the kept original of `entry`:
  // the plan's line, whether it puts it back (and in which directory), or
  // its refusal.
  void restorePlanOf(const FileConversion& entry, FilePlan& out);
  // Where the data file of `entry` and its kept original stand: the data
  // file through its links (its own name when it is missing) as
  // `out.dataName` and `out.dataPath`, the original's name beside it as
  // `out.originalName`; returns their directory. nullptr where there is
  // none, or the data file is a link that leads nowhere or that the run
  // doesn't follow (`refusal` then says why).
  const Directory* locateKeptOriginal(const FileConversion& entry, FilePlan& out, std::string& refusal);
  // Opens the kept original `original` of `directory` for reading and
  // notes its state in `kept`; `why` says what it is where a restore must
  // not put it back: no regular file, a link, or shorter than one Beta 1
  // record.
  IoError lookAtKeptOriginal(const FileConversion& entry, const Directory& directory, const std::string& original,
                             FileState& kept, std::string& why);

  Platform& platform_;
  OpenDirectories& directories_;
  std::span<const FileConversion> table_;
  bool keepOriginals_;
};

}  // namespace b1tob2
