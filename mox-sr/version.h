#ifndef MOX_SR_VERSION_H
#define MOX_SR_VERSION_H

// The program's version (the project's), which --version prints and
// run.json and model.json record as "program_version".

namespace mox::sr {

inline constexpr const char* VERSION = MOX_SR_VERSION;

}  // namespace mox::sr

#endif
