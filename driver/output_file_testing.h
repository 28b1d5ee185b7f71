// For tests only: openOutputFile and commitOutputFile with steps that a test
// runs in the moments where another run's step may come between two of
// theirs, and which a test meets only by chance otherwise. An empty step is
// skipped. The functions of output_file.h are these with no steps, so the
// path tested is the one shipped.
#ifndef CT2KESTRIX_DRIVER_OUTPUT_FILE_TESTING_H_
#define CT2KESTRIX_DRIVER_OUTPUT_FILE_TESTING_H_

#include <functional>
#include <optional>

#include "driver/output_file.h"

struct OutputFileSteps {
  // openOutputFile: the temporary name could not be made, before the next
  // name, or this one again, is tried.
  std::function<void(const FileName& temporary)> nameNotMade;
  // commitOutputFile: the temporary file written and closed, before it
  // takes the output's name.
  std::function<void(const FileName& temporary)> beforeRename;
};

std::optional<OutputFile> openOutputFile(const FileName& name, const OutputFileSteps& steps);
bool commitOutputFile(OutputFile& output, const OutputFileSteps& steps);

#endif  // CT2KESTRIX_DRIVER_OUTPUT_FILE_TESTING_H_
