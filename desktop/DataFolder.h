#pragma once
// Where the program's data files (its welcome texts) are: in the working
// directory, as they always were, else in the data folder installed with the
// program, found from the program's own folder so that any install prefix or
// staging folder works.
#include <string>
#include <vector>

// The folder of the running program, empty if it cannot be told.
std::string ProgramFolder();

// The installed data folder (<prefix>/share/wxsonvyr-player), as seen from
// the program's folder; tests may point it elsewhere.
std::string DataFolder();
void SetDataFolderForTesting(const std::string& folder);

// What to open for the data file `name`: `name` itself when the working
// directory holds it, else its path in the first of `folders` that holds it;
// empty when none does.
std::string FindDataFile(const std::string& name, const std::vector<std::string>& folders);
