// The texts the splash and logon dialog is given, by the text numbers start-up takes them
// from: one table, so the dialog and start-up cannot disagree.
#pragma once

namespace dh::splash_text {

constexpr int kThirdHeading = 88;
constexpr int kFooter = 89;
constexpr int kNameLabel = 90;
constexpr int kPasswordLabel = 91;
constexpr int kPathLabel = 92;
constexpr int kWrongPassword = 93;
// The user file's answers 251..255 in order.
constexpr int kUserFileAnswers[5] = {94, 95, 96, 97, 98};

// The product and title texts of a run mode (normal, remote viewer, service-named).
constexpr int ProductText(int runMode) { return runMode == 1 ? 789 : runMode == 2 ? 790 : 788; }
constexpr int TitleText(int runMode) { return runMode == 1 ? 792 : runMode == 2 ? 793 : 791; }

// The technical support box: title, three labels, three addresses.
constexpr int kSupportTitle = 109;
constexpr int kSupportLabels[3] = {621, 622, 623};
constexpr int kSupportAddresses[3] = {624, 625, 626};

}  // namespace dh::splash_text
