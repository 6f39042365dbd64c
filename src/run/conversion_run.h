#pragma once

#include <memory>
#include <string>

#include "io/platform.h"
#include "io/record_file.h"
#include "run/plan.h"
#include "run/planner.h"
#include "run/step_failures.h"
#include "run/transaction.h"
#include "run/workspace.h"

namespace b1tob2 {

#if B1TOB2_PASS_AHEAD
struct PassAhead;
#endif

// The tool's whole control flow: prints the title, converts the four data
// files of the working directory in their fixed order, and returns exit
// status 0. A failed must-succeed operation ends the process instead.
// With `keepOriginals` (--backup) each data file it converts keeps its
// Beta 1 original beside it under its original's name (BASE.B1).
//
// The run makes its plan (Planner) under the locks the plan asks for,
// stops before anything changes where the plan foresees a stop, then
// carries out the plan file by file: each data file converted into its
// temporary file, which the transaction puts in place with all the others
// at the end, in one commit.
class ConversionRun {
 public:
  explicit ConversionRun(Platform& platform, bool keepOriginals = false);
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  int run();
  // Makes run() convert every data file at its own turn, none on a second
  // thread: the reference a concurrent run must match in all it leaves.
  void convertInTurn() { inTurn_ = true; }

 private:
  // Makes plan_ the plan of the conversion, under the locks it asks for
  // where the run goes on (or waits for another run first), and stops the
  // run at the stop it foresees.
  void planConversion();
  // Carries out the plan `planned` of `entry` at the file's turn: puts
  // right what a stopped replacement left, then converts the data file the
  // plan found (through the temporary file, which then replaces it in the
  // commit), or says why the plan leaves it as it is. A file changed since
  // the plan stops the run.
  void convertAtItsTurn(const FileConversion& entry, const FilePlan& planned);
  // Opens the data file of `entry` for reading and writing where the plan
  // `planned` found it; on failure reports it as not found when the entry
  // asks for that (with a note on a file there but not open to the run),
  // or stops the run, and returns false.
  bool openAsPlanned(const FileConversion& entry, const FilePlan& planned, RecordFile& data);
  // Reports a data file that could not be opened: as not found, or, for a
  // failure that says nothing about the file, as a run-time error.
  // `name` is the file as the run tried to open it.
  void reportNotOpened(const FileConversion& entry, const std::string& name, IoError error);
  // Says that the data file the plan `planned` found, there but not open
  // to the run, stays in the Beta 1 layout: read-only, or with the host's
  // reason.
  void noteLeftAsItIs(const FilePlan& planned);
  // Removes what the plan `planned` found left over under the temporary
  // name of `entry`, where nothing is converted.
  void removeLeftOver(const FileConversion& entry, const FilePlan& planned);
  // Creates the entry's temporary file beside its open data file, new and
  // private, removing what stood under its name (must succeed; only under
  // the directory's lock).
  void createTemporaryFile(const FileConversion& entry, Replacement& replacement);
  // Makes the temporary file of `replacement` durable (makeDurable) and
  // leaves it to the commit, or, where the disk holds one converted file
  // at a time only, puts it in place now.
  void finishReplacement(const FileConversion& entry, Replacement& replacement);

  // The steps of a conversion, on either thread, each false where
  // `failures` kept a failure or halted the steps.
  // Converts every record of the data file from its position on into the
  // temporary file, through the entry's buffers and moves; `trailing`
  // becomes whether a part shorter than a record ended the file (not
  // carried over).
  static bool convertRecords(const FileConversion& entry, Replacement& replacement, bool& trailing,
                             StepFailures& failures);
  // Whether the failed `read` of the data file met its end: a part shorter
  // than a record. A short read before the end the file had at open is a
  // failure for `failures`: the file was cut meanwhile.
  static bool readHitEnd(RecordFile& data, IoError read, StepFailures& failures);
  // Every record handed to the host, the data file's attributes given to
  // the temporary file, and both made durable; false too where the owner
  // of the data file can't be kept: `notKept` then names it, and the
  // commit refuses it.
  static bool makeDurable(Replacement& replacement, StepFailures& failures);

#if B1TOB2_PASS_AHEAD
  // Where nothing but a plain conversion awaits ZAVPASS.DAT at its turn,
  // and the run puts all its files in place at once (so the disk has room
  // for every converted file), prepares it silently under the lock of the
  // working directory (opened, its temporary file created) and converts it
  // on a second thread until durable; otherwise, or on any failure, leaves
  // it all to its turn (pass_ahead.cpp).
  void startPassAhead();
  // At ZAVPASS.DAT's turn: waits for the second thread, prints what the
  // conversion printed, raises its failure as the run would have met it,
  // or leaves the converted file to the commit. False when no conversion
  // was started ahead.
  bool finishPassAhead(const FileConversion& entry);
#endif

  Workspace work_;
  Platform& platform_;
  Console& console_;
  Transaction& transaction_;
  bool keepOriginals_;
  bool inTurn_ = false;
  bool oneAtATime_ = false;  // each converted file put in place at its turn: the disk holds no more
  Plan plan_;                // what the run carries out, made under its locks
#if B1TOB2_PASS_AHEAD
  std::unique_ptr<PassAhead> passAhead_;  // last: its thread ends before anything it uses goes
#endif
};

}  // namespace b1tob2
