#include "run/conversion_run.h"

#include "io/runtime_stop.h"
#include "run/data_file_names.h"

namespace b1tob2 {

ConversionRun::ConversionRun(Platform& platform)
    : platform_(platform),
      console_(platform),
      buffers_{},
      table_{{
          {kDataFiles[0], buffers_.bbsBeta1, buffers_.bbsBeta2},
          {kDataFiles[1], buffers_.areaBeta1, buffers_.areaBeta2},
          {kDataFiles[2], buffers_.compBeta1, buffers_.compBeta2},
          {kDataFiles[3], buffers_.passBeta1, buffers_.passBeta2},
      }} {}

int ConversionRun::run() {
  console_.line("Beta 1 to Beta 2 Conversion");
  console_.line("");
  for (const FileConversion& entry : table_) {
    console_.status("Converting " + std::string(entry.name));
    if (entry.kind == FileKind::kOneRecord) {
      convertSingleRecordFile(entry);
    } else {
      convertMultiRecordFile(entry);
    }
  }
  return 0;
}

bool ConversionRun::openDataFile(const FileConversion& entry, FileLock& lock, RecordFile& data) {
  recoverBackup(entry);
  for (;;) {
    const std::string found = findDataFile(platform_, entry.name);
    std::string path;
    IoError error = found.empty() ? kFileNotFound : platform_.resolveLinks(found, path);
    // One run at a time per data file: wait for any other to be done with
    // it, holding no handle of it meanwhile.
    if (error == kOk) error = lock.take(path);
    if (error == kOk) error = data.openExisting(path, entry.beta1.length);
    if (error != kOk) {
      reportNotOpened(entry, error);
      return false;
    }
    if (lock.covers(data.openedState())) return true;
    // Another run replaced the file while this one waited: go on with what
    // stands there now.
    mustSucceed(platform_, data.close());
    mustSucceed(platform_, lock.release());
  }
}

void ConversionRun::reportNotOpened(const FileConversion& entry, IoError error) {
  // Only a file that isn't there, or isn't open to both reading and
  // writing, counts as not found; any other failure is no answer at all.
  if (error != kFileNotFound && error != kPathNotFound && error != kAccessDenied) {
    RuntimeStop(platform_, error, callSiteOf(std::source_location::current()));
  }
  if (entry.reportMissing) console_.status("File not Found");
}

bool ConversionRun::readHitEnd(RecordFile& data, IoError read) {
  if (read != kShortRead) return false;
  bool end = false;
  mustSucceed(platform_, data.atEnd(end));
  // Short before the end it had at open, the file was cut meanwhile.
  if (!end) RuntimeStop(platform_, kDataFileChanged, callSiteOf(std::source_location::current()));
  return true;
}

void ConversionRun::createTemporaryFile(const FileConversion& entry, RecordFile& data,
                                        RecordFile& temporary) {
  mustSucceed(platform_, temporary.create(pathBeside(data.name(), entry.temporaryFileName),
                                          entry.beta2.length));
  // What stood under the temporary name may have been a link of the data
  // file itself.
  mustSucceed(platform_, data.renoteChangeTime());
}

void ConversionRun::replaceDataFile(const FileConversion& entry, RecordFile& data,
                                    RecordFile& temporary) {
  mustSucceed(platform_, temporary.flush());  // every record handed to the host
  mustSucceed(platform_, temporary.copyAttributesFrom(data));
  mustSucceed(platform_, temporary.sync());  // data and attributes, before the rename
  mustSucceed(platform_, temporary.close());
  // A write of another program since the open would be lost by the rename.
  mustSucceed(platform_, data.checkUnchanged());
  mustSucceed(platform_, data.close());
  if (platform_.renamesOver()) {
    mustSucceed(platform_, temporary.renameTo(data.name()));
    return;
  }
  // Without a rename that replaces a file, the data file steps aside under
  // its backup name, which it keeps until the converted file bears its
  // name; recoverBackup() finishes what a crash between the steps left.
  const std::string dataName = data.name();
  mustSucceed(platform_, data.renameTo(pathBeside(dataName, entry.backupFileName)));
  mustSucceed(platform_, temporary.renameTo(dataName));
  mustSucceed(platform_, data.remove());
}

void ConversionRun::recoverBackup(const FileConversion& entry) {
  const std::string backup = findDataFile(platform_, entry.backupFileName);
  if (backup.empty()) return;
  const bool replaced = !findDataFile(platform_, entry.name).empty();
  // The converted file took the data file's name, or the data file is
  // still under the backup name; another run may have done it first.
  IoError error = replaced ? platform_.remove(backup) : platform_.rename(backup, std::string(entry.name));
  if (error == kOk) error = platform_.syncDirectory(".");
  if (error != kFileNotFound) mustSucceed(platform_, error);
}

}  // namespace b1tob2
