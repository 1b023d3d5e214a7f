// Transfer.h: copying and moving the tagged files into the target directory.
#pragma once

#include <cstdint>
#include <string_view>

constexpr uint8_t CopyMode = 1, MoveMode = 2;

void CopyTagged();  // the command behind C
void MoveTagged();  // the command behind V
// Checks the target directory, the listing and the tags, then transfers.
void CheckAndTransfer(uint8_t mode);
// The engine: every tagged entry of the table into TargetDir, in table order.
void TransferTagged(uint8_t mode);
// Finds the entry's source; asks for another disk while the target lacks room.
void WaitForTargetRoom(uint8_t mode, int16_t index, uint8_t& exists, uint8_t& abort);
// Looks for the target file; passes over the same file, asks before replacing
// another (replace set after Y).
void ConfirmOverwrite(int16_t index, std::string_view source, std::string_view target, uint8_t& skip,
                      uint8_t& error, uint8_t& replace);
// Copies contents, time stamp and `attr` into the target, which appears only
// when whole and on the disk (over the old target with CopyReplace; with
// CopyInBatch when the batch is committed); a copy that fails, or that Esc
// stops (abort), leaves nothing. With keepSource (a move), the source stays
// open there for ForceDelete after a whole copy.
void CopyFileData(std::string_view source, std::string_view target, uint8_t attr, uint8_t flags, int* keepSource,
                  uint8_t& error, uint8_t& abort);
// The write-protect test of `drive`, then deletes the file open on `source`
// whatever its attributes, if it is still the file that was copied.
void ForceDelete(int source, char drive, uint8_t& abort, uint8_t& error);
