/*
 * Appends a string with its attributes to a mutable attributed string, ignoring a null receiver.
 */
#include "kit/LXUtilities+AttributedString.h"

void appendString(const RefPtr<NSMutableAttributedString>& receiver, const NSString& string,
                  const RefPtr<NSDictionary>& attributes) {
  if (!receiver) return;
  receiver->appendAttributedString(*NSAttributedString::create(string, attributes));
}
