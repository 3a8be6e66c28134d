// The pages' texts: Turkish as the desktop client has them, English when the browser asks for it.
"use strict";
const KOVAN_TEXTS = {
  tr: {
    brand: "Kovan", pages: "Sayfalar", live: "Hatlar", search: "Araştır", phonebook: "Rehber", stats: "İstatistik",
    logout: "Çıkış", loginTitle: "Kovan'a Bağlan", userName: "Kullanıcı Adı", password: "Şifre", connect: "Bağlan",
    liveTitle: "Hatlar", recordType: "Kayıt Türü", all: "Tümü", incoming: "Gelen", outgoing: "Giden",
    missed: "Cevapsız Çağrı", machine: "Telesekreter", microphone: "Mikrofon", period: "Dönem", custom: "—",
    today: "Bugün", yesterday: "Dün", lastWeek: "Son Hafta", lastMonth: "Son Ay", lastYear: "Son YIL",
    from: "Başlangıç", to: "Son", fromTime: "Başlangıç saati", toTime: "Bitiş saati", number: "Numara",
    numberHint: "numara, bir kısmı ya da 0212X gibi başı", pbName: "Rehberdeki İsim", nameHint: "rehberdeki isim",
    note: "Not", noteHint: "notta geçen söz", duration: "Süre", durCompare: "Süre karşılaştırması",
    important: "Önemli", searchButton: "Araştır", clear: "Temizle", results: "Sonuçlar", date: "Tarih",
    time: "Saat", type: "Tür", paging: "Sayfalar", firstPage: "İlk Sayfa", prevPage: "Önceki Sayfa",
    nextPage: "Sonraki Sayfa", lastPage: "Son Sayfa", back: "← Sonuçlar", waveform: "Ses dalgası",
    recording: "Kayıt", position: "Konum", downloadWav: "GSM WAVE indir", downloadOpus: "Opus indir", save: "Kaydet",
    find: "Ara", numbers: "Telefon Numaraları", email: "E-Posta", address: "Adres", edit: "Düzenle",
    newEntry: "Yeni", show: "Göster", answered: "Cevaplanan", perDay: "Günlere göre", perHour: "Saatlere göre",
    perLine: "Hatlara göre", statsTotal: "Dönemde {0} kayıt",
    totals: "{0} kayıt, toplam süre {1}, {2} cevapsız çağrı", pageOf: "Sayfa {0} / {1}",
    idle: "Boşta", recordingNow: "Kayıtta", ringing: "Çalıyor", listen: "Dinle", stopListening: "Durdur", line: "Hat",
    play: "Dinle", saved: "Kaydedildi", loading: "Kayıtlar alınıyor...",
    err_login: "Oturum sona erdi; yeniden bağlanın.", err_refused: "Kullanıcı adı ya da şifre yanlış.",
    err_slowed: "Çok fazla hatalı giriş; {0} saniye sonra yeniden deneyin.",
    "err_service-down": "Kovan servisine ulaşılamıyor. Yeniden deneniyor…",
    "err_service-timeout": "Kovan servisi yanıt vermedi. Yeniden deneniyor…",
    "err_missing-file": "Dosya Bulunamadı", "err_not-found": "Kayıt bulunamadı; silinmiş olabilir.",
    err_format: "Bu kaydın biçimi tarayıcıda çalınamıyor.", err_csrf: "Sayfa eskidi; yenileyin.",
    "err_bad-date": "Tarih ve saat değerlerini kontrol edin", "err_bad-time": "Tarih ve saat değerlerini kontrol edin",
    "err_bad-duration": "Süreyi kontrol edin", "err_no-type": "Bir kayıt türü seçin",
    "err_no-name": "Rehberde bu isim yok", "err_search-failed": "Kayıtlar alınamadı.",
    "err_no-name-entry": "Rehber adı gerekli", err_refusedChange: "Servis bu değişikliği reddetti: {0}",
    err_other: "Bir hata oluştu", retrying: "Yeniden deneniyor…", lines: "hat", ended: "Servis bağlantısı kapandı.",
  },
  en: {
    brand: "Kovan", pages: "Pages", live: "Lines", search: "Search", phonebook: "Phone book", stats: "Statistics",
    logout: "Log out", loginTitle: "Connect to Kovan", userName: "User name", password: "Password", connect: "Connect",
    liveTitle: "Lines", recordType: "Record type", all: "All", incoming: "Incoming", outgoing: "Outgoing",
    missed: "Missed call", machine: "Answering machine", microphone: "Microphone", period: "Period", custom: "—",
    today: "Today", yesterday: "Yesterday", lastWeek: "Last week", lastMonth: "Last month", lastYear: "Last year",
    from: "From", to: "To", fromTime: "Start time", toTime: "End time", number: "Number",
    numberHint: "number, part of it, or a prefix like 0212X", pbName: "Name in phone book", nameHint: "name in phone book",
    note: "Note", noteHint: "word in the note", duration: "Duration", durCompare: "Duration comparison",
    important: "Important", searchButton: "Search", clear: "Clear", results: "Results", date: "Date",
    time: "Time", type: "Type", paging: "Pages", firstPage: "First page", prevPage: "Previous page",
    nextPage: "Next page", lastPage: "Last page", back: "← Results", waveform: "Waveform",
    recording: "Recording", position: "Position", downloadWav: "Download GSM WAVE", downloadOpus: "Download Opus",
    save: "Save", find: "Find", numbers: "Phone numbers", email: "E-mail", address: "Address", edit: "Edit",
    newEntry: "New", show: "Show", answered: "Answered", perDay: "Per day", perHour: "Per hour of the day",
    perLine: "Per line", statsTotal: "{0} records in the period",
    totals: "{0} records, total duration {1}, {2} missed calls", pageOf: "Page {0} of {1}",
    idle: "Idle", recordingNow: "Recording", ringing: "Ringing", listen: "Listen", stopListening: "Stop", line: "Line",
    play: "Play", saved: "Saved", loading: "Fetching records...",
    err_login: "Your session has ended; please connect again.", err_refused: "Wrong user name or password.",
    err_slowed: "Too many failed logins; try again in {0} seconds.",
    "err_service-down": "The Kovan service cannot be reached. Retrying…",
    "err_service-timeout": "The Kovan service did not answer. Retrying…",
    "err_missing-file": "File not found", "err_not-found": "Record not found; it may have been deleted.",
    err_format: "This recording's format cannot be played in the browser.", err_csrf: "The page is out of date; reload it.",
    "err_bad-date": "Check the date and time values", "err_bad-time": "Check the date and time values",
    "err_bad-duration": "Check the duration", "err_no-type": "Choose a record type",
    "err_no-name": "Nobody in the phone book has this name", "err_search-failed": "The records could not be fetched.",
    "err_no-name-entry": "A name is needed", err_refusedChange: "The service refused this change: {0}",
    err_other: "An error occurred", retrying: "Retrying…", lines: "lines", ended: "The service connection closed.",
  },
};

function kovanLanguage() {
  const langs = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || "tr"];
  for (const l of langs) {
    const base = String(l).toLowerCase().slice(0, 2);
    if (base === "tr") return "tr";
    if (base === "en") return "en";
  }
  return "tr";
}

const KOVAN_LANG = kovanLanguage();

function t(key, ...args) {
  const table = KOVAN_TEXTS[KOVAN_LANG];
  let text = key in table ? table[key] : (KOVAN_TEXTS.tr[key] || key);
  args.forEach((a, i) => { text = text.replace("{" + i + "}", String(a)); });
  return text;
}

function translatePage() {
  document.documentElement.lang = KOVAN_LANG;
  document.querySelectorAll("[data-t]").forEach((el) => { el.textContent = t(el.dataset.t); });
  document.querySelectorAll("[data-t-aria]").forEach((el) => { el.setAttribute("aria-label", t(el.dataset.tAria)); });
  document.querySelectorAll("[data-t-ph]").forEach((el) => { el.setAttribute("placeholder", t(el.dataset.tPh)); });
}
