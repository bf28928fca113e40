#pragma once

namespace tervane {

// This build's version, "X.Y.Z": the file VERSION at the top of the tree, or TERVANE_VERSION
// from the environment of the configure. It lives in one generated source, so that a new
// version recompiles that file alone and relinks the programs.
const char* Version();

}  // namespace tervane
