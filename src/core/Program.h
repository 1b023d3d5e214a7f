// Program.h: start-up, the main loop, the no-files loop and shutdown.
#pragma once

// Runs the whole program: argv[1], when given, is the wildcard. Returns the
// exit code (0 after a confirmed Quit).
int ProgramMain(int argc, const char* const* argv);
void InitProgram(int argc, const char* const* argv);
void TakeWildcardArgument(int argc, const char* const* argv);
void StartupRead();
void MainLoop();
void NoFilesLoop();
void Shutdown();
