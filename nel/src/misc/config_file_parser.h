// The parser of configuration texts, used by CConfigFile.
#ifndef NL_CONFIG_FILE_PARSER_H
#define NL_CONFIG_FILE_PARSER_H

#include "nel/misc/config_file.h"

#include <string>
#include <vector>

namespace NLMISC
{
namespace ConfigText
{

bool isBlank(char c);
bool isDigit(char c);
bool isAlpha(char c);
bool isAlnum(char c);
std::string trim(const std::string &s);

// The variables of text in file order, each with its comment lines; the
// comment lines after the last one go to endComments. Throws EParseError
// naming fileName.
std::vector<CConfigFile::CVar> parse(const std::string &text, const std::string &fileName,
                                     std::vector<std::string> *endComments = nullptr);

}  // namespace ConfigText
}  // namespace NLMISC

#endif  // NL_CONFIG_FILE_PARSER_H
