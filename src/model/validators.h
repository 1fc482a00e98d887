// Filters and validators declared on record fields. A filter rewrites a
// field's text (TFilterTrim); a validator checks it and explains a failure
// with a fixed English message. They are attached when the model is built
// and run only by TSQLRecord::FilterAndValidate: the service itself never
// runs them, and the stores enforce uniqueness with their own indexes.
//
// Immutable after construction; Process may run on any thread at once.
#ifndef VELMARIN_MODEL_VALIDATORS_H_
#define VELMARIN_MODEL_VALIDATORS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace model {

class TRowLookup;
class TSQLRecord;

class TSynFilter {
 public:
  virtual ~TSynFilter() = default;
  virtual std::string_view ClassName() const = 0;
  // Rewrites `value` in place.
  virtual void Process(std::string& value) const = 0;
};

// What a validator may consult besides the value: the stored rows (may be
// null), the record being checked and the field's index in its class.
struct TValidateContext {
  const TRowLookup* fRows = nullptr;
  const TSQLRecord* fRecord = nullptr;
  int fField = 0;
};

class TSynValidate {
 public:
  virtual ~TSynValidate() = default;
  virtual std::string_view ClassName() const = 0;
  // The name used in "\"%s\" rule failed" when a failure has no message.
  virtual std::string DisplayName() const { return std::string(ClassName()); }
  // True when `value` is valid; otherwise false with `message` set (it may
  // be left empty).
  virtual bool Process(std::string_view value, std::string& message, const TValidateContext& context) const = 0;
};

// Removes leading and trailing blanks (bytes 1..32).
class TFilterTrim final : public TSynFilter {
 public:
  std::string_view ClassName() const override { return "TFilterTrim"; }
  void Process(std::string& value) const override;
};

// The parameters of TValidateText; kNoLimit means "no check".
struct TValidateTextParams {
  static constexpr int64_t kNoLimit = 2147483647;
  int64_t MinLength = 1;
  int64_t MaxLength = kNoLimit;
  int64_t MinAlphaCount = 0;
  int64_t MinDigitCount = 0;
  int64_t MinPunctCount = 0;
  int64_t MinLowerCount = 0;
  int64_t MinUpperCount = 0;
  int64_t MinSpaceCount = 0;
  int64_t MaxLeftTrimCount = kNoLimit;
  int64_t MaxRightTrimCount = kNoLimit;
  int64_t MaxAlphaCount = kNoLimit;
  int64_t MaxDigitCount = kNoLimit;
  int64_t MaxPunctCount = kNoLimit;
  int64_t MaxLowerCount = kNoLimit;
  int64_t MaxUpperCount = kNoLimit;
  int64_t MaxSpaceCount = kNoLimit;
  bool UTF8Length = false;

  // Reads a JSON-like object whose member names may be bare, e.g.
  // "{MinLength:3}". Names ignore case; a value that is not a non-negative
  // integer leaves the default; UTF8Length is set by "1" or "true" (any
  // case). Text that is not such an object leaves every default.
  static TValidateTextParams Parse(std::string_view parameters);
  bool operator==(const TValidateTextParams&) const = default;
};

// Length and character-class checks of a text.
class TValidateText final : public TSynValidate {
 public:
  explicit TValidateText(std::string_view parameters = {})
      : fParameters(parameters), fParams(TValidateTextParams::Parse(parameters)) {}
  std::string_view ClassName() const override { return "TValidateText"; }
  bool Process(std::string_view value, std::string& message, const TValidateContext& context) const override;
  const std::string& Parameters() const { return fParameters; }
  const TValidateTextParams& Params() const { return fParams; }

 private:
  std::string fParameters;
  TValidateTextParams fParams;
};

// Refuses an empty text.
class TValidateNonVoidText final : public TSynValidate {
 public:
  std::string_view ClassName() const override { return "TValidateNonVoidText"; }
  bool Process(std::string_view value, std::string& message, const TValidateContext& context) const override;
};

// Refuses an empty text and, with stored rows, a value another row of the
// table already holds.
class TValidateUniqueField final : public TSynValidate {
 public:
  std::string_view ClassName() const override { return "TValidateUniqueField"; }
  bool Process(std::string_view value, std::string& message, const TValidateContext& context) const override;
};

}  // namespace model

#endif  // VELMARIN_MODEL_VALIDATORS_H_
