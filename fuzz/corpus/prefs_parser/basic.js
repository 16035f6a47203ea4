user_pref("dovrane.parcel.keep.expired", true);
// c
user_pref("a", "x\u00fc\n");
/* b */ user_pref('n', -12);
