// The request verbs the router knows, in their fixed order.
#ifndef VELMARIN_REST_URI_METHOD_H_
#define VELMARIN_REST_URI_METHOD_H_

#include <cstdint>
#include <string_view>

namespace rest {

enum class TURIMethod : uint8_t {
  mNone,
  mGET,
  mPOST,
  mPUT,
  mDELETE,
  mHEAD,
  mBEGIN,
  mEND,
  mABORT,
  mLOCK,
  mUNLOCK,
  mSTATE,
  mOPTIONS,
  mPROPFIND,
  mPROPPATCH,
  mTRACE,
  mCOPY,
  mMKCOL,
  mMOVE,
  mPURGE,
  mREPORT,
  mMKACTIVITY,
  mMKCALENDAR,
  mCHECKOUT,
  mMERGE,
  mNOTIFY,
  mPATCH,
  mSEARCH,
  mCONNECT
};

// The verb whose name (without the "m") equals `verb` ignoring case; mNone
// for any other text and for texts of 11 characters or more.
TURIMethod ToURIMethod(std::string_view verb);
// "GET", "POST", ... ("" for mNone).
std::string_view MethodName(TURIMethod method);

}  // namespace rest

#endif  // VELMARIN_REST_URI_METHOD_H_
