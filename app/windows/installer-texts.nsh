; The installer's own texts in the window's six languages (UTF-8). NSIS's own pages bring theirs.
; The driver is named as the window names it when it is missing.

LangString StartProgram ${LANG_ENGLISH} "Start ${NAME}"
LangString StartProgram ${LANG_GERMAN} "${NAME} starten"
LangString StartProgram ${LANG_FRENCH} "Démarrer ${NAME}"
LangString StartProgram ${LANG_SPANISH} "Iniciar ${NAME}"
LangString StartProgram ${LANG_ITALIAN} "Avvia ${NAME}"
LangString StartProgram ${LANG_JAPANESE} "${NAME} を起動する"

LangString FinishText ${LANG_ENGLISH} "${NAME} is installed on this computer.$\r$\n$\r$\nIt reaches your Orla Tessa through the Morvik Generic USB Driver, which is installed on its own: install it too if this PC does not have it yet.$\r$\n$\r$\nClick Finish to close Setup."
LangString FinishText ${LANG_GERMAN} "${NAME} ist auf diesem Computer installiert.$\r$\n$\r$\nDas Programm erreicht Ihr Orla Tessa über den Morvik Generic USB Driver, der eigens installiert wird: Installieren Sie ihn ebenfalls, falls er auf diesem PC noch fehlt.$\r$\n$\r$\nKlicken Sie auf „Fertigstellen“, um das Setup zu beenden."
LangString FinishText ${LANG_FRENCH} "${NAME} est installé sur cet ordinateur.$\r$\n$\r$\nIl communique avec votre Orla Tessa par le Morvik Generic USB Driver, qui s'installe à part : installez-le aussi s'il manque encore sur ce PC.$\r$\n$\r$\nCliquez sur Fermer pour quitter l'installation."
LangString FinishText ${LANG_SPANISH} "${NAME} se ha instalado en este equipo.$\r$\n$\r$\nSe comunica con su Orla Tessa a través del Morvik Generic USB Driver, que se instala por separado: instálelo también si este PC aún no lo tiene.$\r$\n$\r$\nHaga clic en Terminar para cerrar la instalación."
LangString FinishText ${LANG_ITALIAN} "${NAME} è installato su questo computer.$\r$\n$\r$\nComunica con il Suo Orla Tessa tramite il Morvik Generic USB Driver, che si installa a parte: installi anche questo, se non è ancora presente su questo PC.$\r$\n$\r$\nFaccia clic su Chiudi per uscire dall'installazione."
LangString FinishText ${LANG_JAPANESE} "${NAME} をこのコンピューターにインストールしました。$\r$\n$\r$\nこのツールは Morvik Generic USB Driver を通じて Orla Tessa と通信します。このドライバーは別にインストールします。この PC にまだない場合は、あわせてインストールしてください。$\r$\n$\r$\n[完了] をクリックしてセットアップを終了してください。"

LangString ProgramRunning ${LANG_ENGLISH} "${NAME} is running. Please close it, then click Retry."
LangString ProgramRunning ${LANG_GERMAN} "${NAME} läuft gerade. Bitte schließen Sie das Programm und klicken Sie dann auf „Wiederholen“."
LangString ProgramRunning ${LANG_FRENCH} "${NAME} est en cours d'exécution. Fermez-le, puis cliquez sur Réessayer."
LangString ProgramRunning ${LANG_SPANISH} "${NAME} se está ejecutando. Ciérrelo y haga clic en Reintentar."
LangString ProgramRunning ${LANG_ITALIAN} "${NAME} è in esecuzione. Lo chiuda, quindi faccia clic su Riprova."
LangString ProgramRunning ${LANG_JAPANESE} "${NAME} が実行中です。終了してから [再試行] をクリックしてください。"

LangString FilesInUse ${LANG_ENGLISH} "A program of ${NAME} in $INSTDIR is in use. Close it and uninstall again."
LangString FilesInUse ${LANG_GERMAN} "Ein Programm von ${NAME} in $INSTDIR wird gerade verwendet. Schließen Sie es und deinstallieren Sie erneut."
LangString FilesInUse ${LANG_FRENCH} "Un programme de ${NAME} dans $INSTDIR est en cours d'utilisation. Fermez-le et relancez la désinstallation."
LangString FilesInUse ${LANG_SPANISH} "Un programa de ${NAME} en $INSTDIR está en uso. Ciérrelo y vuelva a desinstalar."
LangString FilesInUse ${LANG_ITALIAN} "Un programma di ${NAME} in $INSTDIR è in uso. Lo chiuda e ripeta la disinstallazione."
LangString FilesInUse ${LANG_JAPANESE} "$INSTDIR にある ${NAME} のプログラムが使用中です。終了してから、もう一度アンインストールしてください。"

LangString NewerInstalled ${LANG_ENGLISH} "A newer version of ${NAME} ($R0) is installed. Replace it with the older version ${VERSION}?"
LangString NewerInstalled ${LANG_GERMAN} "Eine neuere Version von ${NAME} ($R0) ist installiert. Soll sie durch die ältere Version ${VERSION} ersetzt werden?"
LangString NewerInstalled ${LANG_FRENCH} "Une version plus récente de ${NAME} ($R0) est installée. La remplacer par la version plus ancienne ${VERSION} ?"
LangString NewerInstalled ${LANG_SPANISH} "Hay instalada una versión más reciente de ${NAME} ($R0). ¿Desea sustituirla por la versión anterior ${VERSION}?"
LangString NewerInstalled ${LANG_ITALIAN} "È installata una versione più recente di ${NAME} ($R0). Sostituirla con la versione precedente ${VERSION}?"
LangString NewerInstalled ${LANG_JAPANESE} "${NAME} の新しいバージョン ($R0) がインストールされています。古いバージョン ${VERSION} で置き換えますか？"

LangString OldNotRemoved ${LANG_ENGLISH} "The earlier installation of ${NAME} in $R0 could not be removed. Nothing was installed."
LangString OldNotRemoved ${LANG_GERMAN} "Die frühere Installation von ${NAME} in $R0 konnte nicht entfernt werden. Es wurde nichts installiert."
LangString OldNotRemoved ${LANG_FRENCH} "L'installation précédente de ${NAME} dans $R0 n'a pas pu être supprimée. Rien n'a été installé."
LangString OldNotRemoved ${LANG_SPANISH} "No se ha podido quitar la instalación anterior de ${NAME} en $R0. No se ha instalado nada."
LangString OldNotRemoved ${LANG_ITALIAN} "Non è stato possibile rimuovere l'installazione precedente di ${NAME} in $R0. Non è stato installato nulla."
LangString OldNotRemoved ${LANG_JAPANESE} "$R0 にある以前の ${NAME} を削除できませんでした。何もインストールされていません。"
