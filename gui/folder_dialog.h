// The folder dialog's own process: `mirune --run choose_folder [folder]`
// shows the system's folder dialog (FLTK's native chooser on Linux, the
// shell's folder picker on Windows) and prints the answer for the parent
// that started it (service/chooser.h). The toolkit is touched only here, in
// that process, on its main thread.
#pragma once

#include <string>
#include <vector>

namespace mirune {

// The `--run` dispatcher: `args` follow `--run`. choose_folder prints the
// chosen folder and a line end (only the line end on cancel) and gives 0; a
// dialog that fails prints nothing on standard output and gives 1 (the
// display cannot be opened: FLTK ends the process with 1 the same way). Any
// other tool name, or none: 2, with no output.
int run_inline_tool(const std::vector<std::string>& args);

}  // namespace mirune
