#pragma once
// Where packages go when the configuration asks for a storage mode, and the brand download
// folder on the drive of a given path. Folders end with '/'.
#include <string>

// "<drive root of path><brand>/Download/"; empty when no fixed drive holds the path.
std::string DownloadFolderOnDriveOf(const std::string& path, const std::wstring& brand);

// The folder the storage mode asks for: "1" largest free disk, "2" system disk, "3" the
// disk of installFolder (the chosen or default install folder). An unusable folder in
// modes other than "0" and empty falls back to GetSaveFolder(brand, false); "0" and empty
// give an empty result (the folder chosen at start-up stays).
std::string StorageModeFolder(const std::wstring& mode, const std::wstring& brand, const std::string& installFolder);
