// JSON helpers the kit adds to the Foundation types: parsing data and
// strings into objects, and writing dictionaries and arrays as JSON.
//
// Parsing a data object keeps the result on that data object, so a second
// LX_JSONObject of the same object returns the very object of the first,
// without parsing. Only that immutable-container parse is kept: the
// mutable-container parse and the string forms parse on every call. A failed
// parse gives null and logs nothing; a failed write logs one line under
// "JSONHelper" and gives null.
//
// As with any operation sent to a null object, a null receiver gives null.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

// NSData(LXNetUtilities): the parsed object with immutable containers,
// cached on the data object; null when the text is not valid JSON.
RefPtr<NSObject> LX_JSONObject(const RefPtr<NSData>& data);
// NSData(LXNetUtilities): a new parse with mutable containers; never cached.
RefPtr<NSObject> LX_JSONObjectWithMutableContainers(const RefPtr<NSData>& data);

// NSString(LXNetUtilities): the same, through the string's UTF-8 data, which
// is new on every call, so nothing is found cached.
RefPtr<NSObject> LX_JSONObject(const RefPtr<NSString>& string);
RefPtr<NSObject> LX_JSONObjectWithMutableContainers(const RefPtr<NSString>& string);

// NSDictionary(LXJSONHelper) and NSArray(LXJSONHelper): the compact JSON
// text as UTF-8 data, or null after the failure was logged.
RefPtr<NSData> LX_JSONData(const RefPtr<NSDictionary>& dictionary);
RefPtr<NSData> LX_JSONData(const RefPtr<NSArray>& array);

// The same text as a string; null when the write failed.
RefPtr<NSString> LX_JSONString(const RefPtr<NSDictionary>& dictionary);
RefPtr<NSString> LX_JSONString(const RefPtr<NSArray>& array);
