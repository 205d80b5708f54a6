// Search patterns of the database requests: '*' any run, '?' one character, letters without
// regard to case, a leading '~' inverts the result.
#pragma once

bool PatternMatch(const char* pattern, const char* text);
